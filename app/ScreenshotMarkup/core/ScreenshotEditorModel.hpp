#pragma once

// The state of one markup editing session: the shot, its markups and crop
// (the document, the only undoable part), the current tool, colour and
// weight, the selection, the note being typed, a transient message, and the
// clipboard bookkeeping the coordinator drives. revision grows by one with
// every recorded change, undo and redo; it is the one signal that the
// document changed. UI thread only.

#include <QTimer>

#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/ScreenshotMarkup/core/MarkupRenderer.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::shots {

class ScreenshotEditorModel : public ViewModel {
    Q_OBJECT
public:
    // current: the clipboard holds this shot's image; behind: something
    // else was copied after it; copying: its image is on its way there (a
    // huge shot's takes seconds) and the clipboard does not hold it yet.
    enum class ClipboardState { current, behind, copying };

    struct State {
        std::vector<Markup> markups;
        std::optional<Rect> crop;
        friend bool operator==(const State&, const State&) = default;
    };

    ScreenshotEditorModel(Screenshot shot, std::vector<Markup> markups, std::optional<Rect> crop,
                          QObject* parent = nullptr);

    const Screenshot& shot() const { return shot_; }
    const std::vector<Markup>& markups() const { return markups_; }
    const std::optional<Rect>& crop() const { return crop_; }
    MarkupTool tool() const { return tool_; }
    MarkupColor color() const { return color_; }
    MarkupWeight weight() const { return weight_; }
    const std::optional<Uuid>& selection() const { return selection_; }
    const std::optional<Uuid>& editingNote() const { return editingNote_; }
    const std::optional<std::string>& flash() const { return flash_; }
    bool flashRevealsFile() const { return flashRevealsFile_; }
    std::int64_t revision() const { return revision_; }
    const std::vector<State>& undoStack() const { return undoStack_; }
    const std::vector<State>& redoStack() const { return redoStack_; }
    bool gestureOpen() const { return gestureStart_.has_value(); }

    // The selected markup, if it still exists.
    const Markup* selected() const;
    bool isEdited() const { return !markups_.empty() || crop_.has_value(); }
    std::optional<RenderedImage> render() const;

    // Tool, style and selection, with their side effects: a drawing tool
    // drops the selection, selecting adopts the markup's style, a new
    // colour or weight restyles the selected markup as one undo step.
    void setTool(MarkupTool tool);
    void setColor(MarkupColor color);
    void setWeight(MarkupWeight weight);
    void setSelection(std::optional<Uuid> selection);
    void setEditingNote(std::optional<Uuid> note);

    // Free changes of the document inside a gesture (the canvas's drags);
    // recorded when the gesture ends.
    void setMarkups(std::vector<Markup> markups);
    void setCrop(std::optional<Rect> crop);
    void beginGesture();
    void endGesture();
    void cancelGesture();

    // One undo step each.
    void add(Markup markup);
    void nudgeSelection(double dx, double dy);
    void deleteSelection();
    void clearAll();
    void clearCrop();
    void undo();
    void redo();

    // Shows TEXT for 1.8 s (4 s when it concerns the saved file).
    void showFlash(const std::string& text, bool revealsFile);
    int flashMilliseconds() const { return flashTimer_.interval(); }

    // Clipboard bookkeeping (the coordinator's).
    ClipboardState clipboardState() const { return clipboardState_; }
    void setClipboardState(ClipboardState state) { assign(clipboardState_, state); }
    std::optional<std::int64_t> clipboardToken;
    // The revision the last copy showed; none when not known (a copy of the
    // stored picture).
    std::optional<std::int64_t> clipboardRevision;
    // The copies of this shot asked for and not yet landed or given up.
    int copiesUnderWay = 0;
    // An edit is settling whose copy follows: the clipboard holds the shot
    // as it was before.
    bool editCopyPending = false;
    // The file the editor last saved to.
    std::optional<std::filesystem::path> savedURL;

private:
    State document() const { return {markups_, crop_}; }
    void commit(const State& before);
    void restyleSelection(const std::function<void(Markup&)>& change);
    void dropStaleSelection();
    void step(std::vector<State>& from, std::vector<State>& to);

    const Screenshot shot_;
    std::vector<Markup> markups_;
    std::optional<Rect> crop_;
    MarkupTool tool_ = MarkupTool::arrow;
    MarkupColor color_ = MarkupColor::red;
    MarkupWeight weight_ = MarkupWeight::regular;
    std::optional<Uuid> selection_;
    std::optional<Uuid> editingNote_;
    std::optional<std::string> flash_;
    bool flashRevealsFile_ = false;
    std::int64_t revision_ = 0;
    ClipboardState clipboardState_ = ClipboardState::current;
    std::vector<State> undoStack_;
    std::vector<State> redoStack_;
    std::optional<State> gestureStart_;
    bool adoptingStyle_ = false;
    QTimer flashTimer_;
};

}  // namespace vd::app::shots
