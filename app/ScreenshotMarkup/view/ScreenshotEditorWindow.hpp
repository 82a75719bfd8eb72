#pragma once

// The markup editor: one window per shot with the toolbar (tools, colours,
// weights, the clipboard status or a transient message, undo, redo, delete,
// Clear, Save, Done), the canvas and a hint line. Closing it in any way
// finishes the editing (the owner copies the result) and hands the keyboard
// focus back to where it was before the editor came forward; Ctrl+S saves
// without asking where, Ctrl+Shift+S asks, Ctrl+Enter is Done.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/ScreenshotMarkup/ScreenshotTool.hpp"
#include "app/ScreenshotMarkup/core/MarkupCanvas.hpp"

class QAbstractButton;
class QLabel;
class QTextEdit;

namespace vd::app::shots {

class ClipboardStatus;
class FlashPill;

// The canvas widget: paints the shot, its markups, the shape being drawn,
// the crop overlay and the selection; hands the pointer and keys to the
// canvas rules.
class MarkupCanvasView : public QWidget {
    Q_OBJECT
public:
    explicit MarkupCanvasView(std::shared_ptr<ScreenshotEditorModel> model, QWidget* parent = nullptr);

    MarkupCanvas& canvas() { return canvas_; }
    QTextEdit* noteEditor() const { return noteEditor_; }
    // Commits a note being typed.
    void endNoteEditing();
    std::function<void()> onCopy;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void updateCursor(Point p);
    // The shot at the size it is shown in (device pixels), made once per
    // size: a shot far larger than the window is not resampled whole on
    // every repaint of a drag. Averaging a huge shot down takes a tenth of
    // a second, so that is done off the UI thread; until it comes, the
    // picture made for the size before is shown (or, at first, a quick
    // one), and of sizes asked for meanwhile the newest is made next.
    const QImage& shownImage(QSize pixels);
    void fitLater();

    std::shared_ptr<ScreenshotEditorModel> model_;
    MarkupCanvas canvas_;
    QImage shown_;
    // The paper's soft shadow, made once per paper size.
    QImage shadow_;
    QSizeF shadowFor_;
    double shadowRatio_ = 0;
    QSize shownFor_;   // the size shown_ was made for
    QSize wanted_;     // the size asked for last
    bool fitting_ = false;
    QTextEdit* noteEditor_ = nullptr;
};

class ScreenshotEditorWindow : public QWidget {
    Q_OBJECT
public:
    ScreenshotEditorWindow(std::shared_ptr<ScreenshotEditorModel> model, EditorActions actions);
    ~ScreenshotEditorWindow() override;

    // The content size for a shot of POINT_SIZE on a screen whose free
    // area is VISIBLE: the shot plus room, at least 1120 × 560, at most 90 %.
    static QSizeF contentSizeFor(Size pointSize, QSizeF visible);

    void present();
    // Save writes a new file (the next free name in the save folder), then
    // the same file again; saveTo() writes FILE. The shot is rendered,
    // encoded and written off the UI thread (a huge one takes seconds);
    // a save asked for meanwhile follows the one running.
    void save();
    void saveAs();
    void saveTo(const std::filesystem::path& file, bool exclusive);
    bool saving() const { return saving_; }
    // A warning over the editor, closed by its OK.
    void warn(const QString& title, const QString& text);

    std::function<void()> onClosed;
    // Shows a saved file in the file manager (the "Saved to" pill's click);
    // FAILED tells why it could not.
    std::function<void(const std::filesystem::path&, std::function<void(const std::string& why)> failed)> revealFile;

    MarkupCanvasView* canvasView() const { return canvas_; }
    ClipboardStatus* clipboardStatus() const { return clipboard_; }
    FlashPill* flashPill() const { return flash_; }
    QLabel* hintLabel() const { return hint_; }
    QAbstractButton* clearButton() const { return clear_; }
    QAbstractButton* undoButton() const { return undo_; }
    QAbstractButton* redoButton() const { return redo_; }
    QAbstractButton* trashButton() const { return trash_; }
    const std::vector<QAbstractButton*>& toolButtons() const { return tools_; }
    const std::vector<QAbstractButton*>& colorButtons() const { return colors_; }
    const std::vector<QAbstractButton*>& weightButtons() const { return weights_; }
    // The widget that had the keyboard focus before the editor came forward;
    // it gets the focus back when the editor closes.
    QWidget* returnTo() const { return returnTo_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void refresh();

    std::shared_ptr<ScreenshotEditorModel> model_;
    EditorActions actions_;
    bool saving_ = false;
    std::function<void()> saveNext_;  // the save asked for while one ran
    MarkupCanvasView* canvas_ = nullptr;
    ClipboardStatus* clipboard_ = nullptr;
    FlashPill* flash_ = nullptr;
    QLabel* hint_ = nullptr;
    QAbstractButton* clear_ = nullptr;
    QAbstractButton* undo_ = nullptr;
    QAbstractButton* redo_ = nullptr;
    QAbstractButton* trash_ = nullptr;
    std::vector<QAbstractButton*> tools_;
    std::vector<QAbstractButton*> colors_;
    std::vector<QAbstractButton*> weights_;
    QPointer<QWidget> returnTo_;
    std::optional<unsigned long> returnToWindow_;  // another program's window
    bool finished_ = false;
};

// The open editors of the tool, one per shot.
class EditorWindowSet : public EditorWindows {
public:
    void open(std::shared_ptr<ScreenshotEditorModel> session, EditorActions actions,
              std::function<void()> onClosed) override;
    bool raise(const Uuid& id) override;

private:
    std::map<Uuid, QPointer<ScreenshotEditorWindow>> windows_;
};

}  // namespace vd::app::shots
