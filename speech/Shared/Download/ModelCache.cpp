/*
 * Keeps a repository folder on disk in step with one revision and judges whether the models in it
 * are complete. No state is held in memory between calls: the marker file and the cached files
 * carry it. An unmarked folder has to pass through adoptLegacyCache before prepareForDownload,
 * which empties such a folder when a pinned revision is asked for. The quiet and the logging
 * layout check both end in missingPartOf, so they apply the same rule. Listed paths go through
 * relativePath before they touch the disk, which drops those that would leave the folder.
 */
#include "speech/Shared/Download/ModelCache.hpp"

#include "platform/net/HubProtocol.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>

#include "speech/Shared/Download/DownloadLog.hpp"
#include "speech/Shared/Download/Repo.hpp"
#include "speech/Shared/Download/MLModelConfigurationUtils.hpp"
#include "speech/Shared/Download/FileUtils.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"

namespace fs = std::filesystem;

namespace vd::speech {
namespace {

bool isMissingCode(const std::error_code& code) { return code == std::errc::no_such_file_or_directory; }

// The item's status without following a final symbolic link; none when
// nothing is there.
std::optional<fs::file_status> attributesIfPresent(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    // Absence can surface as an error code or as a not-found status, so both become none. Other
    // failures throw, so that an item that cannot be examined is not mistaken for an absent one.
    if (error) {
        if (isMissingCode(error)) return std::nullopt;
        throw fs::filesystem_error("cannot read attributes", path, error);
    }
    if (!fs::exists(status)) return std::nullopt;
    return status;
}

bool hasMlmodelcExtension(const fs::path& path) { return path.extension() == ".mlmodelc"; }

// A program's text larger than this is not read for its weight names: the
// largest published programs are a few MB, and the load reads them anyway.
constexpr std::uintmax_t kMaxProgramBytes = std::uintmax_t(256) << 20;

// What a compiled folder lacks to load, first thing first: nothing for a
// TorchScript export, else "coremldata.bin", "model.mil", or a weight file
// its program names (the program unread counts as lacking nothing more).
std::optional<std::string> missingPartOf(const fs::path& bundle) {
    std::error_code error;
    // Tested before the other parts because an export needs none of them; a folder with only
    // "model.pt" would otherwise be reported as lacking "coremldata.bin".
    if (fs::exists(bundle / std::string(ModelCache::torchScriptEntryName), error)) return std::nullopt;
    for (const std::string_view part : {ModelCache::compiledModelEntryName, ModelCache::programEntryName}) {
        if (!fs::exists(bundle / std::string(part), error)) return std::string(part);
    }
    std::string program;
    try {
        program = vd::paths::readRegularFile(bundle / std::string(ModelCache::programEntryName), kMaxProgramBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    for (const auto& blob : ModelCache::programBlobFiles(program)) {
        // The first absent weight file ends the search. A folder that bears the weight file's name
        // also counts as absent, while a link to a regular file is accepted.
        if (!fs::is_regular_file(bundle / blob, error)) return blob;
    }
    return std::nullopt;
}

// The bundle a relative path belongs to: "" when the folder itself is a
// bundle, else the path up to its first "*.mlmodelc" component.
std::optional<std::string> bundleOf(const std::string& relative, bool folderIsBundle) {
    if (folderIsBundle) return std::string();
    std::string joined;
    std::size_t start = 0;
    // A missing slash is read as the end of the text, so the last piece is handled like the
    // others. For "a/X.mlmodelc/weights/w.bin" the pieces "a" and "X.mlmodelc" are joined and
    // "a/X.mlmodelc" is returned; "a//X.mlmodelc" gives the same key because empty pieces are
    // dropped.
    while (start <= relative.size()) {
        auto slash = relative.find('/', start);
        if (slash == std::string::npos) slash = relative.size();
        const std::string piece = relative.substr(start, slash - start);
        if (!piece.empty()) {
            if (!joined.empty()) joined += "/";
            joined += piece;
            if (text::endsWith(piece, ".mlmodelc")) return joined;
        }
        start = slash + 1;
    }
    return std::nullopt;
}

// Deletes PATH with everything below it; a missing item is not an error.
void removeIfPresent(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error && !isMissingCode(error)) throw fs::filesystem_error("cannot delete", path, error);
}

// True when PATH lies strictly below ROOT once symbolic links in its
// parent folders are resolved.
bool liesInside(const fs::path& path, const fs::path& root) {
    std::error_code error;
    const fs::path resolvedRoot = fs::weakly_canonical(fs::absolute(root), error);
    if (error) return false;
    // Only the parent is resolved, not the last component: a symbolic link is judged by where it
    // stands, not by what it points to, since the caller removes the link itself.
    const fs::path parent = fs::weakly_canonical(fs::absolute(path).parent_path(), error);
    if (error) return false;
    const fs::path candidate = (parent / path.filename()).lexically_normal();
    auto r = resolvedRoot.begin();
    auto c = candidate.begin();
    // Comparing whole components keeps a sibling with a longer name out: under root "/m/models",
    // the path "/m/models-old/x" fails at "models" against "models-old", where a plain text prefix
    // test would accept it.
    for (; r != resolvedRoot.end(); ++r, ++c) {
        if (r->empty() && std::next(r) == resolvedRoot.end()) break;  // trailing separator
        if (c == candidate.end() || *r != *c) return false;
    }
    // Something must be left after the root's components, so the root itself does not count as
    // lying inside.
    return c != candidate.end();
}

}  // namespace

bool ModelCache::isContainedRelativePath(std::string_view path) { return vd::net::hub::isContainedRelativePath(path); }

std::optional<std::string> ModelCache::relativePath(const std::string& listedPath,
                                                    const std::optional<std::string>& subPath) {
    std::string relative = listedPath;
    // The slash is part of the prefix: with sub-path "a", "a/x.bin" becomes "x.bin" while
    // "ab/x.bin" stays as it is.
    if (subPath && text::startsWith(listedPath, *subPath + "/")) relative = listedPath.substr(subPath->size() + 1);
    // Both forms are checked because stripping can change the verdict: with sub-path "a", the
    // listed "a//etc/x" is relative, but what remains is the absolute "/etc/x".
    if (!isContainedRelativePath(listedPath) || !isContainedRelativePath(relative)) return std::nullopt;
    return relative;
}

std::optional<std::string> ModelCache::readRevisionMarker(const fs::path& folder) {
    return vd::paths::readFileIfReadable(folder / std::string(revisionMarkerName));
}

void ModelCache::prepareForDownload(const fs::path& folder, const std::string& revision) {
    bool keep = false;
    if (const auto marker = readRevisionMarker(folder)) {
        // The marker is written with a trailing newline, so it is trimmed before the comparison. A
        // marker that does not yield text matches no revision, and the folder is emptied.
        const auto text = text::trimmedUtf8(*marker);
        keep = text && *text == revision;
    } else {
        // An absent marker stands for the default revision, which is why that revision is kept
        // here and a pinned one is not.
        keep = revision == Repo::defaultRevision;
    }
    if (keep) {
        fs::create_directories(folder);
        return;
    }
    if (attributesIfPresent(folder)) fs::remove_all(folder);
    fs::create_directories(folder);
    // The marker goes in only after the old content is gone. Written earlier, an interrupted
    // deletion could leave files of the old revision under the new revision's name.
    if (revision != Repo::defaultRevision)
        files::writeAtomically(folder / std::string(revisionMarkerName), revision + "\n");
}

std::optional<ModelCache::LegacyContents> ModelCache::legacyCacheContents(const fs::path& folder,
                                                                          const std::string& revision) {
    if (revision == Repo::defaultRevision) return std::nullopt;
    // The marker is looked up without following links, so even a dangling link of that name makes
    // the folder count as marked.
    if (attributesIfPresent(folder / std::string(revisionMarkerName))) return std::nullopt;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return std::nullopt;

    LegacyContents contents;
    // The empty key stands for the folder itself. The walk still goes on below it, so its inner
    // files are also collected one by one and can be compared with the listing.
    if (hasMlmodelcExtension(folder)) contents.bundles.insert("");
    fs::recursive_directory_iterator walk(folder, error);
    if (error) return contents;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error) break;
        const fs::path item = walk->path();
        const std::string relative = item.lexically_relative(folder).generic_string();
        if (hasMlmodelcExtension(item)) {
            contents.bundles.insert(relative);
            // A bundle is recorded as one unit and not entered. This gives the outermost
            // "*.mlmodelc" path as key, the same one bundleOf derives from a listed file in an
            // ordinary folder.
            walk.disable_recursion_pending();
            continue;
        }
        if (text::endsWith(relative, ".partial") || text::endsWith(relative, ".partial.etag")) continue;
        std::error_code statusError;
        const auto status = fs::status(item, statusError);  // links count by what they point to
        if (statusError) {
            // A link whose target is gone, or an item that vanished during the walk, is left out
            // rather than failing the whole scan.
            if (isMissingCode(statusError)) continue;
            throw fs::filesystem_error("cannot read attributes", item, statusError);
        }
        if (fs::is_regular_file(status)) contents.files.insert(relative);
    }
    return contents;
}

// Works in two phases: it first sorts the listed and the found items into sets without changing
// the disk, then deletes. An error while digests are being checked therefore leaves the folder
// untouched. Does nothing when legacyCacheContents returns none, as for the default revision or a
// marked folder.
void ModelCache::adoptLegacyCache(const fs::path& folder, const std::string& revision,
                                  const std::vector<RemoteFile>& listed, const std::optional<std::string>& subPath) {
    const auto legacy = legacyCacheContents(folder, revision);
    if (!legacy) return;
    const bool folderIsBundle = hasMlmodelcExtension(folder);

    std::set<std::string> expectedBundles;
    std::set<std::string> expectedFiles;
    std::set<std::string> damagedBundles;
    std::vector<fs::path> pathsToDelete;
    std::vector<std::pair<fs::path, std::optional<std::string>>> matching;

    for (const RemoteFile& file : listed) {
        const auto relative = relativePath(file.path, subPath);
        if (!relative) continue;  // would leave the folder
        const auto bundle = bundleOf(*relative, folderIsBundle);
        if (bundle) expectedBundles.insert(*bundle);
        expectedFiles.insert(*relative);
        const fs::path local = folder / *relative;
        if (hasMatchingContent(file, local)) {
            matching.emplace_back(local, bundle);
        } else if (bundle) {
            // One bad file condemns its whole bundle. If "A.mlmodelc/model.mil" matches but
            // "A.mlmodelc/weights/weight.bin" differs or is absent, all of "A.mlmodelc" is deleted
            // and has to be fetched again.
            damagedBundles.insert(*bundle);
        } else {
            pathsToDelete.push_back(local);
        }
    }

    std::set<std::string> bundlesToDelete = damagedBundles;
    for (const auto& b : legacy->bundles) {
        // Bundles found on disk that no listed file belongs to are deleted as well, since the
        // listing cannot vouch for their content.
        if (!expectedBundles.count(b)) bundlesToDelete.insert(b);
    }
    for (const auto& f : legacy->files) {
        if (!expectedFiles.count(f)) pathsToDelete.push_back(folder / f);
    }

    std::vector<fs::path> deletions;
    for (const auto& b : bundlesToDelete) deletions.push_back(b.empty() ? folder : folder / b);
    for (const auto& p : pathsToDelete) deletions.push_back(p);
    for (const auto& p : pathsToDelete) {
        deletions.push_back(files::withSuffix(p, ".partial"));
        deletions.push_back(files::withSuffix(p, ".partial.etag"));
    }
    for (const auto& [local, bundle] : matching) {
        // A matching file inside a condemned bundle disappears with the bundle, so its leftovers
        // need no deletion of their own.
        if (bundle && bundlesToDelete.count(*bundle)) continue;
        deletions.push_back(files::withSuffix(local, ".partial"));
        deletions.push_back(files::withSuffix(local, ".partial.etag"));
    }
    for (const auto& path : deletions) removeIfPresent(path);

    // The folder may have been deleted just above, when it is itself a bundle with the empty key,
    // and the marker needs it to exist. The marker is written last: if a deletion throws, the
    // folder stays unmarked and the next call examines it again.
    fs::create_directories(folder);
    files::writeAtomically(folder / std::string(revisionMarkerName), revision + "\n");
}

bool ModelCache::hasMatchingContent(const RemoteFile& file, const fs::path& local) {
    // Without a content ID there is nothing to compare against, so the file counts as not matching
    // and adoptLegacyCache discards it.
    if (!file.contentID) return false;
    try {
        // The same check a finished download passes.
        return vd::net::hub::fileMatches(local, listedDigest(*file.contentID), file.size);
    } catch (...) {
        // Only absence is an answer here. Other failures, such as a read error, are passed on,
        // because returning false would make adoptLegacyCache delete a file that may be intact.
        if (isMissingFile(std::current_exception())) return false;
        throw;
    }
}

bool ModelCache::isMissingFile(const std::exception_ptr& error) {
    // An exception pointer does not reveal its type, so each link is rethrown and sorted by the
    // catch clauses. A link of another type is swallowed and counts as no match.
    return anyInErrorChain(error, [](const std::exception_ptr& link) {
        try {
            std::rethrow_exception(link);
        } catch (const ModelFileError& e) {
            return e.code() == ModelFileError::Code::fileNoSuchFile ||
                   e.code() == ModelFileError::Code::fileReadNoSuchFile;
        } catch (const std::system_error& e) {  // file-system errors included
            return isMissingCode(e.code());
        } catch (...) {
        }
        return false;
    });
}

std::vector<std::string> ModelCache::missingModels(const fs::path& folder, const std::set<std::string>& models) {
    std::vector<std::string> missing;
    for (const auto& name : models) {
        std::error_code error;
        if (!fs::exists(folder / name, error)) missing.push_back(name);
    }
    std::sort(missing.begin(), missing.end());
    return missing;
}

std::vector<std::string> ModelCache::incompleteFiles(const fs::path& folder, const std::set<std::string>& requiredFiles,
                                                     bool quietly) {
    std::vector<std::string> incomplete;
    for (const auto& name : requiredFiles) {
        const fs::path path = folder / name;
        if (text::endsWith(name, ".mlmodelc")) {
            std::error_code error;
            if (quietly) {
                // Both branches apply the same layout rule. This one asks for a plain answer,
                // while the other goes through the throwing check for the sake of its log line. A
                // name that fails leaves the loop turn at once, so it is not listed a second time
                // by the leftover search below.
                if (!isCompleteCompiledModel(path)) {
                    incomplete.push_back(name);
                    continue;
                }
            } else {
                try {
                    validateCompiledModelLayout(path, name);
                } catch (const ModelFileError&) {
                    incomplete.push_back(name);
                    continue;
                }
            }
            fs::recursive_directory_iterator walk(path, error);
            if (error) continue;  // a bundle that cannot be walked counts as complete
            for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
                if (error) break;
                // The extension is what follows the last dot, so "weight.bin.partial" marks the
                // bundle as incomplete but a lone "weight.bin.partial.etag" does not. One hit is
                // enough, and stopping there keeps the name from being listed twice.
                if (walk->path().extension() == ".partial") {
                    incomplete.push_back(name);
                    break;
                }
            }
        } else {
            std::error_code error;
            if (!fs::exists(path, error)) incomplete.push_back(name);
        }
    }
    std::sort(incomplete.begin(), incomplete.end());
    return incomplete;
}

bool ModelCache::isCompleteCompiledModel(const fs::path& bundle) {
    std::error_code error;
    return fs::is_directory(bundle, error) && !missingPartOf(bundle);
}

void ModelCache::validateCompiledModelLayout(const fs::path& bundle, const std::string& name) {
    std::error_code error;
    const auto status = fs::status(bundle, error);
    // A bundle that is absent is reported with the code isMissingFile recognises. The two failures
    // further down use the corrupt-file code, which it does not, so callers can tell a model never
    // fetched from a damaged one.
    if (!fs::exists(status)) {
        throw ModelFileError(ModelFileError::Code::fileNoSuchFile, bundle, "Model file not found: " + name);
    }
    if (!fs::is_directory(status)) {
        throw ModelFileError(ModelFileError::Code::fileReadCorruptFile, bundle,
                             "Model path is not a directory: " + name);
    }
    if (const auto missing = missingPartOf(bundle)) {
        // The part's name may come from the downloaded program: quoted with
        // its bad bytes replaced, so the log and the message stay text.
        const std::string part = vd::text::encodeUtf8(vd::text::codePoints(*missing));
        downloadLogger().error("Missing " + part + " in " + name);
        throw ModelFileError(ModelFileError::Code::fileReadCorruptFile, bundle / *missing,
                             "Missing " + part + " in model: " + name);
    }
}

std::vector<std::string> ModelCache::programBlobFiles(std::string_view program) {
    // BLOBFILE(path = string("@model_path/weights/weight.bin"), offset = …),
    // or with "tensor<string, []>(…)" around the text in older programs:
    // the first string literal after "path" inside the parentheses.
    static constexpr std::string_view kBlob = "BLOBFILE";
    static constexpr std::string_view kRoot = "@model_path/";
    std::vector<std::string> files;
    std::set<std::string> seen;
    std::size_t at = 0;
    // Each turn moves the position past a keyword or past a whole literal, so the scan always
    // advances. For BLOBFILE(path = string("@model_path/weights/weight.bin"), offset = 64) it
    // finds "path", then the next quote, reads up to the closing quote, drops the root prefix and
    // stores "weights/weight.bin".
    while ((at = program.find(kBlob, at)) != std::string_view::npos) {
        at += kBlob.size();
        const std::size_t close = program.find(')', at);
        const std::size_t key = program.find("path", at);
        if (key == std::string_view::npos) break;
        const std::size_t quote = program.find('"', key);
        if (quote == std::string_view::npos) break;
        // The parentheses closed before any "path", so that word belongs to later text. The search
        // resumes right after this keyword, and a later BLOBFILE is still found.
        if (close != std::string_view::npos && close < key) continue;
        std::string literal;
        std::size_t i = quote + 1;
        for (; i < program.size() && program[i] != '"'; ++i) {
            // A backslash is dropped and the character after it taken as it is, so an escaped
            // quote does not end the literal.
            if (program[i] == '\\' && i + 1 < program.size()) ++i;
            literal += program[i];
        }
        // The text ended inside the literal. A name cut short is not reported, and nothing can
        // follow it.
        if (i >= program.size()) break;
        at = i + 1;
        if (!literal.starts_with(kRoot)) continue;
        std::string relative = literal.substr(kRoot.size());
        if (!isContainedRelativePath(relative) || !vd::net::hub::isPlainRelativePath(relative)) continue;
        // Several constants may point into the same weight file at different offsets; the set
        // keeps the first mention, while the vector preserves the order.
        if (seen.insert(relative).second) files.push_back(std::move(relative));
    }
    return files;
}

std::vector<std::string> ModelCache::undersizedFiles(const std::vector<RemoteFile>& remote, const fs::path& folder,
                                                     const std::optional<std::string>& subPath) {
    std::vector<std::string> out;
    for (const auto& file : remote) {
        // A listing without a positive size offers nothing to compare. The skip also protects the
        // unsigned cast below, where a negative size would turn into a huge number.
        if (file.size <= 0) continue;
        const auto relative = relativePath(file.path, subPath);
        if (!relative) continue;
        std::error_code error;
        std::uintmax_t local = fs::file_size(folder / *relative, error);
        // On failure file_size returns the largest possible value, which would pass as big enough.
        // Set to 0, an absent file of 250 listed bytes is reported as "(0/250 bytes)".
        if (error) local = 0;
        if (local < static_cast<std::uintmax_t>(file.size)) {
            out.push_back(*relative + " (" + std::to_string(local) + "/" + std::to_string(file.size) + " bytes)");
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

void ModelCache::purgeCorruptedFiles(const std::vector<std::string>& names, const fs::path& folder) {
    for (const auto& name : names) {
        const fs::path entry = folder / name;
        // The leftovers go together with the entry, so that a new download does not find the
        // remains of the discarded one. A failure on one path is logged and the remaining paths
        // are still tried.
        for (const fs::path& path :
             {entry, files::withSuffix(entry, ".partial"), files::withSuffix(entry, ".partial.etag")}) {
            std::error_code error;
            const auto removed = fs::remove_all(path, error);
            if (error) {
                if (!isMissingCode(error))
                    downloadLogger().warning("Failed to delete " + path.string() + ": " + error.message());
                continue;
            }
            if (removed > 0) downloadLogger().info("Deleted corrupted cache entry at " + path.string());
        }
    }
}

void ModelCache::purgeCorruptedCache(const fs::path& folder) {
    std::error_code error;
    const auto removed = fs::remove_all(folder, error);
    if (error) {
        if (isMissingCode(error)) return;
        downloadLogger().warning("Failed to delete cache: " + error.message());
        downloadLogger().info("Will attempt to overwrite during re-download");
        return;
    }
    if (removed > 0) downloadLogger().info("Successfully deleted corrupted cache at " + folder.string());
}

void ModelCache::createDirectoryRobustly(const fs::path& path) {
    createDirectoryRobustly(path, MLModelConfigurationUtils::defaultModelsDirectory());
}

void ModelCache::createDirectoryRobustly(const fs::path& path, const fs::path& root) {
    std::error_code error;
    // The common case, in which the folder already exists, ends here before any component is
    // examined.
    if (fs::is_directory(path, error)) return;
    const fs::path absolute = fs::absolute(path).lexically_normal();
    fs::path partial = "/";
    // Walks down from the file-system root to find the first component that is not a folder. With
    // models root "/m" and path "/m/a/b/c", a plain file at "/m/a" is replaced by a folder;
    // "/m/a/b" is then absent, and the rest is created in one call.
    for (const auto& component : absolute.relative_path()) {
        if (component.empty()) continue;
        partial /= component;
        std::error_code statusError;
        const auto status = fs::status(partial, statusError);
        if (!fs::exists(status)) {
            fs::create_directories(absolute);
            return;
        }
        if (fs::is_directory(status)) continue;
        // The check comes before the removal, so a user's file elsewhere on the path is left alone
        // and the call fails instead.
        if (!liesInside(partial, root)) {
            throw fs::filesystem_error("a file outside the models folder blocks folder creation", partial,
                                       std::make_error_code(std::errc::not_a_directory));
        }
        downloadLogger().warning("Removing file blocking directory creation: " + partial.string());
        fs::remove(partial);
        fs::create_directory(partial);
    }
}

}  // namespace vd::speech
