/*
 * Splits a name at whitespace and joins the first character of the first word and of the last, so
 * middle words are ignored.
 */
#include "app/core/AccountInfo.hpp"

#include <QString>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace vd::app {

std::string AccountInfo::initials(const std::string& name) {
    const QString text = QString::fromStdString(name);
    QStringList words;
    QString current;
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!current.isEmpty()) words.push_back(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty()) words.push_back(current);
    if (words.isEmpty()) return "?";

    auto firstCharacter = [](const QString& word) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
        // Grapheme boundaries keep a letter together with its combining marks, or a surrogate pair
        // whole, where taking one QChar could split them.
        const qsizetype end = finder.toNextBoundary();
        return word.left(end < 0 ? word.size() : end);
    };
    QString result = firstCharacter(words.front());
    // A single word gives one initial: "ada" becomes "A", "ada b lovelace" becomes "AL".
    if (words.size() >= 2) result += firstCharacter(words.back());
    return result.toUpper().toStdString();
}

}  // namespace vd::app
