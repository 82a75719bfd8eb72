/*
 * Changes a shot's markups and crop and keeps the snapshots that undo and redo go through. A
 * recording method copies the document first, makes its change and passes the copy to commit,
 * which files it as one step. Drags run from beginGesture through setMarkups and setCrop to
 * endGesture, so their many small changes end up as a single step. Selection and style feed each
 * other: selecting takes over the markup's colour and weight, while setting a colour or weight
 * restyles the selected markup.
 */
#include "app/ScreenshotMarkup/core/ScreenshotEditorModel.hpp"

#include <algorithm>

namespace vd::app::shots {

ScreenshotEditorModel::ScreenshotEditorModel(Screenshot shot, std::vector<Markup> markups, std::optional<Rect> crop,
                                             QObject* parent)
    : ViewModel(parent), shot_(std::move(shot)), markups_(std::move(markups)), crop_(std::move(crop)) {
    flashTimer_.setSingleShot(true);
    connect(&flashTimer_, &QTimer::timeout, this, [this] { assign(flash_, std::optional<std::string>()); });
}

// The pointer goes into markups_, so it must not be kept across a change of the list.
const Markup* ScreenshotEditorModel::selected() const {
    if (!selection_) return nullptr;
    auto it = std::find_if(markups_.begin(), markups_.end(), [&](const Markup& m) { return m.id == *selection_; });
    return it == markups_.end() ? nullptr : &*it;
}

std::optional<RenderedImage> ScreenshotEditorModel::render() const {
    return MarkupRenderer::render(shot_.image, shot_.pointSize, markups_, crop_);
}

void ScreenshotEditorModel::commit(const State& before) {
    // A call that leaves the document as it was, such as clearCrop without a crop, adds no step
    // and keeps the redo stack.
    if (document() == before) return;
    undoStack_.push_back(before);
    redoStack_.clear();
    ++revision_;
    emit changed();
}

void ScreenshotEditorModel::setTool(MarkupTool tool) {
    // Compared before assign overwrites tool_.
    const bool differs = tool != tool_;
    if (!assign(tool_, tool)) return;
    if (differs && tool != MarkupTool::select) setSelection(std::nullopt);
}

void ScreenshotEditorModel::setSelection(std::optional<Uuid> selection) {
    if (!assign(selection_, selection)) return;
    const Markup* markup = selected();
    if (!markup) return;
    const MarkupColor color = markup->color;
    const MarkupWeight weight = markup->weight;
    // While this is set, restyleSelection returns at once, so the setters take in the markup's
    // style without treating it as an edit of that markup.
    adoptingStyle_ = true;
    setColor(color);
    setWeight(weight);
    adoptingStyle_ = false;
}

void ScreenshotEditorModel::restyleSelection(const std::function<void(Markup&)>& change) {
    if (adoptingStyle_ || !selection_) return;
    auto it = std::find_if(markups_.begin(), markups_.end(), [&](const Markup& m) { return m.id == *selection_; });
    if (editingNote_ && *editingNote_ == *selection_) {
        // Part of the note-editing gesture: recorded when the edit ends.
        if (it != markups_.end()) change(*it);
        // commit is not reached on this path, so the change is announced here and revision stays
        // put.
        emit changed();
        return;
    }
    const State before = document();
    if (it != markups_.end()) change(*it);
    commit(before);
}

void ScreenshotEditorModel::setColor(MarkupColor color) {
    if (!assign(color_, color)) return;
    restyleSelection([color](Markup& m) { m.color = color; });
}

void ScreenshotEditorModel::setWeight(MarkupWeight weight) {
    if (!assign(weight_, weight)) return;
    restyleSelection([weight](Markup& m) { m.weight = weight; });
}

void ScreenshotEditorModel::setEditingNote(std::optional<Uuid> note) { assign(editingNote_, note); }

// Records nothing by itself: without an open gesture around it, the change gets no undo step of
// its own.
void ScreenshotEditorModel::setMarkups(std::vector<Markup> markups) { assign(markups_, std::move(markups)); }

void ScreenshotEditorModel::setCrop(std::optional<Rect> crop) { assign(crop_, crop); }

void ScreenshotEditorModel::beginGesture() {
    // A second begin keeps the first snapshot, so the step still reaches back to where the gesture
    // started.
    if (!gestureStart_) gestureStart_ = document();
}

void ScreenshotEditorModel::endGesture() {
    if (!gestureStart_) return;
    const State before = std::move(*gestureStart_);
    // Closed before commit emits changed, so a listener already sees gestureOpen() as false.
    gestureStart_.reset();
    commit(before);
}

void ScreenshotEditorModel::cancelGesture() {
    if (!gestureStart_) return;
    State before = std::move(*gestureStart_);
    gestureStart_.reset();
    markups_ = std::move(before.markups);
    crop_ = before.crop;
    emit changed();
}

void ScreenshotEditorModel::add(Markup markup) {
    const State before = document();
    markups_.push_back(std::move(markup));
    commit(before);
}

void ScreenshotEditorModel::nudgeSelection(double dx, double dy) {
    if (!selection_) return;
    const State before = document();
    auto it = std::find_if(markups_.begin(), markups_.end(), [&](const Markup& m) { return m.id == *selection_; });
    if (it != markups_.end()) *it = it->offsetBy(dx, dy);
    commit(before);
}

void ScreenshotEditorModel::deleteSelection() {
    if (!selection_) return;
    const State before = document();
    const Uuid id = *selection_;
    std::erase_if(markups_, [&](const Markup& m) { return m.id == id; });
    commit(before);
    // The selection is not part of State, so undoing the deletion brings the markup back
    // unselected.
    setSelection(std::nullopt);
}

void ScreenshotEditorModel::clearAll() {
    const State before = document();
    markups_.clear();
    crop_.reset();
    commit(before);
    setSelection(std::nullopt);
}

void ScreenshotEditorModel::clearCrop() {
    const State before = document();
    crop_.reset();
    commit(before);
}

void ScreenshotEditorModel::dropStaleSelection() {
    if (selection_ && !selected()) setSelection(std::nullopt);
}

// Trades the document for the newest state in FROM. After the documents A, B and C, the undo stack
// holds A and B; one undo shows B, leaves A there and puts C on the redo stack.
void ScreenshotEditorModel::step(std::vector<State>& from, std::vector<State>& to) {
    if (from.empty()) return;
    State next = std::move(from.back());
    from.pop_back();
    to.push_back(document());
    markups_ = std::move(next.markups);
    crop_ = next.crop;
    // Has to follow the swap, because selected() searches the restored markups.
    dropStaleSelection();
    ++revision_;
    emit changed();
}

void ScreenshotEditorModel::undo() { step(undoStack_, redoStack_); }

void ScreenshotEditorModel::redo() { step(redoStack_, undoStack_); }

void ScreenshotEditorModel::showFlash(const std::string& text, bool revealsFile) {
    flash_ = text;
    flashRevealsFile_ = revealsFile;
    // Starting a running timer begins its time anew, so a second message gets its full time.
    flashTimer_.start(revealsFile ? 4000 : 1800);
    emit changed();
}

}  // namespace vd::app::shots
