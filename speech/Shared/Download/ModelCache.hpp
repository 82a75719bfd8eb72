#pragma once

// The rules of the on-disk model cache: preparing a repository folder for a
// revision and marking it, adopting a folder written before markers existed
// after checking each file against the hub's digests, finding missing,
// incomplete and undersized files, and removing corrupt entries.
//
// Layout: <models root>/<Repo::folderName()>/...; the revision marker
// ".corvelaudio-revision" lies directly in the repository folder (never
// written for "main"); "<file>.partial" and "<file>.partial.etag" are
// leftovers of an unfinished download. A compiled model is a folder named
// "*.mlmodelc" holding "model.pt" (a TorchScript export made locally, which
// the model layer runs before anything beside it), or, as the model hub
// publishes it, "coremldata.bin" with the program "model.mil" and every
// weight file the program names.

#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "speech/Shared/Download/DownloadTypes.hpp"

namespace vd::speech {

// A file-level failure of a model folder, with the path concerned.
class ModelFileError : public std::runtime_error {
public:
    enum class Code { fileNoSuchFile = 4, fileReadCorruptFile = 259, fileReadNoSuchFile = 260 };
    ModelFileError(Code code, std::filesystem::path path, const std::string& description)
        : std::runtime_error(description), code_(code), path_(std::move(path)) {}
    Code code() const { return code_; }
    const std::filesystem::path& filePath() const { return path_; }

private:
    Code code_;
    std::filesystem::path path_;
};

class ModelCache {
public:
    static constexpr std::string_view revisionMarkerName = ".corvelaudio-revision";
    // The file every compiled model folder holds.
    static constexpr std::string_view compiledModelEntryName = "coremldata.bin";
    // The file that marks a TorchScript export in the compiled model's place.
    static constexpr std::string_view torchScriptEntryName = "model.pt";
    // The program of a compiled model.
    static constexpr std::string_view programEntryName = "model.mil";

    struct LegacyContents {
        std::set<std::string> bundles;  // relative paths of "*.mlmodelc" folders ("" = the folder itself)
        std::set<std::string> files;    // relative paths of regular files outside bundles
        bool operator==(const LegacyContents&) const = default;
    };

    // Makes sure FOLDER exists and holds only files of REVISION: a marker of
    // another revision, or no marker while a pinned revision is asked,
    // empties it (and marks it for a pinned revision).
    static void prepareForDownload(const std::filesystem::path& folder, const std::string& revision);

    // What an unmarked folder for a pinned revision holds; none for "main",
    // a marked folder, or no folder.
    static std::optional<LegacyContents> legacyCacheContents(const std::filesystem::path& folder,
                                                             const std::string& revision);

    // Checks an unmarked folder file by file against the listing, deletes
    // what does not match, then marks it with REVISION.
    static void adoptLegacyCache(const std::filesystem::path& folder, const std::string& revision,
                                 const std::vector<RemoteFile>& files, const std::optional<std::string>& subPath);

    // True for "no such file" errors, anywhere in the nested chain.
    static bool isMissingFile(const std::exception_ptr& error);

    // Names with nothing at FOLDER/name, sorted.
    static std::vector<std::string> missingModels(const std::filesystem::path& folder,
                                                  const std::set<std::string>& models);
    // Names missing, or compiled models that fail the layout check or hold a
    // ".partial" leftover, sorted. QUIETLY leaves out the layout check's log
    // line (for questions asked again and again, such as a view's).
    static std::vector<std::string> incompleteFiles(const std::filesystem::path& folder,
                                                    const std::set<std::string>& requiredFiles, bool quietly = false);

    // True when BUNDLE is a folder a compiled model loads from: it holds a
    // TorchScript "model.pt", or "coremldata.bin", "model.mil" and every
    // weight file the program names. The one rule of every family that
    // decides whether a compiled model is downloaded.
    static bool isCompleteCompiledModel(const std::filesystem::path& bundle);

    // Throws ModelFileError when BUNDLE is missing, is not a folder, or
    // holds no TorchScript "model.pt" and lacks "coremldata.bin", its
    // "model.mil" or a weight file the program names ("Missing
    // weights/weight.bin in model: NAME").
    static void validateCompiledModelLayout(const std::filesystem::path& bundle, const std::string& name);

    // The weight files PROGRAM (a "model.mil" text) names, as paths
    // relative to its folder, in order of first mention: each
    // BLOBFILE(path = "@model_path/…"). A path that would leave the folder
    // is left out (the model layer refuses such a program when it loads).
    static std::vector<std::string> programBlobFiles(std::string_view program);

    // "relative (local/listed bytes)" for every listed file larger than its
    // local copy, sorted.
    static std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote,
                                                    const std::filesystem::path& folder,
                                                    const std::optional<std::string>& subPath);

    // Deletes FOLDER/name and its leftovers for each name; logs, never throws.
    static void purgeCorruptedFiles(const std::vector<std::string>& names, const std::filesystem::path& folder);
    // Deletes the whole repository folder; logs, never throws.
    static void purgeCorruptedCache(const std::filesystem::path& folder);

    // Creates PATH even when a plain file stands where one of its folders
    // should be; such a file is removed only when it lies inside ROOT (the
    // models root by default), otherwise the call fails.
    static void createDirectoryRobustly(const std::filesystem::path& path);
    static void createDirectoryRobustly(const std::filesystem::path& path, const std::filesystem::path& root);

    // True for a relative "/"-separated path that stays inside its folder:
    // not empty, not absolute, no ".." component, no NUL.
    static bool isContainedRelativePath(std::string_view path);
    // A listed path made relative to the repository folder (SUB_PATH + "/"
    // dropped when it leads the path); none when it would leave the folder.
    static std::optional<std::string> relativePath(const std::string& listedPath,
                                                   const std::optional<std::string>& subPath);

    // The marker's bytes, when it can be read.
    static std::optional<std::string> readRevisionMarker(const std::filesystem::path& folder);

private:
    static bool hasMatchingContent(const RemoteFile& file, const std::filesystem::path& local);
};

}  // namespace vd::speech
