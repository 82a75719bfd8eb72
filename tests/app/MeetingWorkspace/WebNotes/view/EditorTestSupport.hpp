#pragma once

// What the editor tests share: the page beside the build's program, script
// run in it, and waiting for the editor.

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "app/MeetingWorkspace/WebNotes/view/WebNotesEditor.hpp"

namespace vd::app::webnotes::test {

// The engine refuses to run as root with its sandbox on; this runs before
// the engine is opened.
inline const bool kEditorSandboxOff = [] {
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    return true;
}();

// The page was left out of the build (npm could not fetch its packages).
inline bool pageMissing() {
    return !QFileInfo::exists(QStringLiteral(VD_NOTES_PAGE_DIR "/index.html")) &&
           QFileInfo::exists(QStringLiteral(VD_NOTES_PAGE_DIR ".unavailable"));
}

inline QVariant runInPage(WebNotesEditor& editor, const QString& script) {
    QVariant result;
    bool done = false;
    editor.evaluate(script, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000)) << script.toStdString();
    return result;
}

// Puts the caret in the editor just after the first occurrence of AFTER
// (at the end of the notes when empty), as a click there would.
inline void placeCaret(WebNotesEditor& editor, const QString& after) {
    const auto placed = runInPage(editor, QStringLiteral(R"((() => {
        const root = document.querySelector(".ProseMirror");
        root.focus();
        const needle = %1;
        const range = document.createRange();
        if (!needle) {
          range.selectNodeContents(root.lastElementChild || root);
          range.collapse(false);
        } else {
          const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
          let node = null, at = -1;
          while ((node = walker.nextNode())) { at = node.data.indexOf(needle); if (at >= 0) break; }
          if (!node) return false;
          range.setStart(node, at + needle.length);
          range.collapse(true);
        }
        const selection = getSelection();
        selection.removeAllRanges();
        selection.addRange(range);
        document.dispatchEvent(new Event("selectionchange"));
        return true;
      })())")
                                              .arg(QString::fromStdString(nlohmann::json(after.toStdString()).dump())));
    EXPECT_TRUE(placed.toBool()) << after.toStdString();
    QTest::qWait(50);
}

// Types TEXT at the caret the way the browser's input does.
inline void typeText(WebNotesEditor& editor, const QString& text) {
    runInPage(editor, QStringLiteral("document.execCommand('insertText', false, %1)")
                          .arg(QString::fromStdString(nlohmann::json(text.toStdString()).dump())));
}

inline void pressEnter(WebNotesEditor& editor) {
    runInPage(editor, QStringLiteral(R"(document.querySelector(".ProseMirror").dispatchEvent(
        new KeyboardEvent("keydown", {key: "Enter", code: "Enter", keyCode: 13, bubbles: true, cancelable: true})); true)"));
}

inline WebNotesEditor::Services pageServices() {
    WebNotesEditor::Services services;
    services.pageFolder = QStringLiteral(VD_NOTES_PAGE_DIR);
    services.openLink = [](const QUrl&) {};
    // The tests wait for the page themselves (the limit's own test sets it).
    services.readyLimitMs = 180000;
    return services;
}

// A loaded machine starts the web engine slowly: the wait is generous.
inline bool waitReady(WebNotesController& controller, int ms = 90000) {
    return QTest::qWaitFor([&] { return controller.ready() || controller.error(); }, ms) && controller.ready();
}

}  // namespace vd::app::webnotes::test
