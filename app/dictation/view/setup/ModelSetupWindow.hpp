#pragma once

// The model picker: a small window listing the catalogue's models, which
// are downloaded and which is in use; the user picks one, commits it and
// watches its preparation through the app-wide model state; downloaded
// models that are not in use can be deleted. The picker never downloads or
// loads anything itself: ON_CHOOSE hands the choice to the application.

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "app/recognition/ModelCatalog.hpp"
#include "app/dictation/DictationInterfaces.hpp"

class QAbstractButton;
class QKeyEvent;
class QMessageBox;
class QVBoxLayout;

namespace vd::app {

class SpeechModelStatus;
namespace setupui {
class ModelRow;
}

class ModelSetupView : public QWidget {
    Q_OBJECT
public:
    ModelSetupView(SpeechModelStatus& model, std::function<void(const std::string&)> onChoose,
                   std::function<void()> onFinished, QWidget* parent = nullptr);

    // "Downloading… 150 / 600 MB (25%)", or "Downloading… 25%" without a size.
    static QString downloadLabel(double fraction, std::optional<std::int64_t> sizeMB);

    const std::string& selectedID() const { return selectedID_; }
    bool committed() const { return committed_; }
    const std::optional<ModelCatalog::Entry>& pendingDelete() const { return pendingDelete_; }
    QString footerLabel() const;
    // The rows as shown (list mode).
    setupui::ModelRow* row(const std::string& id) const;
    // The delete confirmation while it is open.
    QMessageBox* deleteDialog() const { return dialog_; }
    // The texts of the progress panel, top to bottom (committed mode).
    QStringList panelTexts() const;
    // The button Return presses when no other has the focus: the footer's,
    // or Try Again after a failure.
    QAbstractButton* defaultButton() const;

    // The user's actions.
    void select(const std::string& id);
    void commit();
    void tryAgain();
    void chooseAnother();
    void askToDelete(const ModelCatalog::Entry& entry);
    void confirmDelete();
    void cancelDelete();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void finish();
    void rebuild();
    void buildList();
    void buildPanel();
    void modelChanged();
    // What the progress panel shows of the model state; it is built again
    // only when that changes.
    QString panelFace() const;
    // Whether a preparation of model ID downloads or loads it now.
    bool preparing(const std::string& id) const;
    QString listFace() const;

    SpeechModelStatus& model_;
    std::string shownModelName_;
    std::function<void(const std::string&)> onChoose_;
    std::function<void()> onFinished_;
    std::string selectedID_ = ModelCatalog::parakeetId;
    bool committed_ = false;
    std::optional<ModelCatalog::Entry> pendingDelete_;
    long long diskVersion_ = 0;
    ModelPrepareState lastState_;
    QString shownPanelFace_;
    QString shownListFace_;
    QVBoxLayout* body_ = nullptr;
    QMessageBox* dialog_ = nullptr;
};

// The picker's window: titled and closable only; closing hides it, so the
// owner can show it again with the same state.
class ModelSetupWindowController : public QWidget {
    Q_OBJECT
public:
    ModelSetupWindowController(SpeechModelStatus& model, std::function<void(const std::string&)> onChoose,
                               std::function<void()> onFinished, QWidget* parent = nullptr);
    ModelSetupView* view() const { return view_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    ModelSetupView* view_;
};

}  // namespace vd::app
