#pragma once

// The markup editor: one window per shot with the toolbar (tools, colours,
// weights, the clipboard status or a transient message, undo, redo, delete,
// Clear, Save, Done), the canvas and a hint line. Closing it in any way
// finishes the editing (the owner copies the result); Ctrl+S saves without
// asking where, Ctrl+Shift+S asks, Ctrl+Enter is Done.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/ScreenshotMarkup/ScreenshotTool.hpp"
#include "app/ScreenshotMarkup/core/MarkupCanvas.hpp"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace vd::app::shots {

// The canvas widget: paints the shot, its markups, the shape being drawn,
// the crop overlay and the selection; hands the pointer and keys to the
// canvas rules.
class MarkupCanvasView : public QWidget {
    Q_OBJECT
public:
    explicit MarkupCanvasView(std::shared_ptr<ScreenshotEditorModel> model, QWidget* parent = nullptr);

    MarkupCanvas& canvas() { return canvas_; }
    QPlainTextEdit* noteEditor() const { return noteEditor_; }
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

    std::shared_ptr<ScreenshotEditorModel> model_;
    MarkupCanvas canvas_;
    QPlainTextEdit* noteEditor_ = nullptr;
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
    // the same file again; saveTo() writes FILE.
    void save();
    void saveAs();
    bool saveTo(const std::filesystem::path& file, bool exclusive);

    std::function<void()> onClosed;

    MarkupCanvasView* canvasView() const { return canvas_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* hintLabel() const { return hint_; }
    QPushButton* clearButton() const { return clear_; }
    QToolButton* undoButton() const { return undo_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    std::shared_ptr<ScreenshotEditorModel> model_;
    EditorActions actions_;
    MarkupCanvasView* canvas_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* clear_ = nullptr;
    QToolButton* undo_ = nullptr;
    QToolButton* redo_ = nullptr;
    QToolButton* trash_ = nullptr;
    std::vector<QToolButton*> tools_;
    std::vector<QToolButton*> colors_;
    std::vector<QToolButton*> weights_;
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
