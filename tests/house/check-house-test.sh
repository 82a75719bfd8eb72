#!/usr/bin/env bash
# Runs the layering check on small trees: first one that only keeps to the
# rules in lines that look like breaks (the check must pass), then the same
# tree with each rule broken (every break must be named once, no look-alike
# at all, and the check must fail). The check runs from a copy whose known
# exceptions are emptied, since they name files of the real tree.
#
#   check-house-test.sh PATH/TO/check-house.sh
set -uo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$tree"

# A copy of the check with its known exceptions replaced by the lines given
# (bash assignments), placed after the script's own lists.
check_with() {
  local lists assignments="$1"
  lists="$(grep -oE '^known_[a-z_]+=' "$2" | sed 's/=$/=()/' | tr '\n' ' ')"
  sed "/^# ---- End of known exceptions/a $lists $assignments" "$2" >"$work/check.sh"
  echo "$work/check.sh"
}
check="$(check_with '' "$1")"

put() {
  mkdir -p "$tree/$(dirname "$1")"
  printf '%s\n' "$2" >>"$tree/$1"
}

# Look-alikes that keep to the rules; every file is named Fine.cpp.
put speech/Sub/Fine.cpp '#include <queue>'
put speech/Sub/Fine.cpp '#include "platform/layer/Layer.hpp"'
put speech/Sub/Fine.cpp '// #include "app/core/Log.hpp" is what this file must never do'
put speech/Sub/Fine.cpp '#include "speech/Sub/SubTypes.hpp"'
put speech/Fine.cpp '#include "speech/Recognition.hpp"'
put speech/Fine.hpp '#include "speech/Sub/SubTypes.hpp"'
put whisper/Core/Fine.cpp '#include "whisper/Core/TextDecoder.hpp"'
put platform/layer/Fine.cpp '#include "platform/exec/Executor.hpp"'
put app/dictation/Fine.cpp '#include "speech/Recognition.hpp"'
put app/dictation/Fine.cpp '#include "app/MeetingWorkspace/WorkspaceInterfaces.hpp"'
put app/dictation/Fine.cpp '#include "app/Meetings/Service/ServiceInterfaces.hpp"'
put app/dictation/Fine.cpp '#include "app/library/LibraryInterfaces.hpp"'
put app/dictation/view/setup/Fine.cpp '#include <QWidget>'
put app/dictation/view/setup/Fine.cpp '#include "app/dictation/view/overlays/Overlay.hpp"'
put app/dictation/view/setup/Fine.cpp '#include "app/dictation/spine/DictationControllerImpl.hpp"'
put app/dictation/modes/Fine.cpp '#include "app/dictation/spine/DictationControllerImpl.hpp"'
put app/dictation/spine/Fine.cpp '#include "app/dictation/desktop/TextInjector.hpp"'
put app/dictation/spine/Fine.cpp '#include "app/dictation/stores/Dictionary.hpp"'
put app/dictation/spine/Fine.cpp '#include "app/dictation/DictationInterfaces.hpp"'
put app/dictation/spine/Fine.cpp '#include <QObject>'
put app/dictation/text/Fine.cpp '#include "app/dictation/stores/Dictionary.hpp"'
put app/main.cpp '#include "app/Meetings/Capture/CaptureEngine.hpp"'
put app/main.cpp '#include "app/shell/AppModel.hpp"'
put app/Wiring.cpp '#include "app/MeetingWorkspace/Playback/PlaybackEngine.hpp"'
put app/Wiring.cpp '#include "app/shell/Registry.hpp"'
put app/Wiring.cpp 'class Notifier;'
put app/Wiring.cpp '    auto made = std::make_unique<struct_like>();'
put app/shell/Fine.cpp '#include "app/shell/Registry.hpp"'
put app/shell/Fine.cpp '#include "app/Meetings/Capture/CaptureInterfaces.hpp"'
put app/shell/Fine.cpp '#include "app/Meetings/MeetingInterfaces.hpp"'
put app/shell/Fine.cpp '#include "app/dictation/DictationInterfaces.hpp"'
put app/shell/Fine.cpp '#include "app/DesignSystem/Spinner.hpp"'
put app/shell/Fine.cpp '#include "app/recognition/Transcriber.hpp"'
put app/shell/Fine.cpp '#include "app/core/Log.hpp"'
put app/shell/Sub/Fine.cpp '#include "app/shell/AppModel.hpp"'
put app/Meetings/Fine.cpp '#include "app/Meetings/LiveSegment.hpp"'
put app/Meetings/Capture/Fine.cpp '#include "app/Meetings/Capture/view/Chooser.hpp"'
put app/Meetings/Capture/view/Fine.cpp '#include "app/Meetings/Capture/CaptureEngine.hpp"'
put app/Meetings/Capture/view/Fine.cpp '#include "app/Meetings/MeetingStore.hpp"'
put app/Meetings/Capture/view/Fine.cpp '#include "app/Meetings/Service/ServiceInterfaces.hpp"'
put app/Meetings/Capture/view/Fine.cpp '#include <QWidget>'
put app/Meetings/Capture/view/Fine.cpp '#include <QtWidgets/QLabel>'
put app/Meetings/Pusher/Fine.cpp '#include "app/core/UiDispatch.hpp"'
put app/Meetings/Pusher/Fine.cpp '#include "app/Meetings/Library/LibraryInterfaces.hpp"'
put app/Meetings/Pusher/Fine.cpp '#include "app/Meetings/MeetingInterfaces.hpp"'
put app/MeetingWorkspace/Notes/Fine.cpp '#include "app/MeetingWorkspace/NoteRecord.hpp"'
put app/MeetingWorkspace/Notes/Fine.cpp '#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"'
put app/MeetingWorkspace/Notes/Fine.cpp '#include <QImage>'
put app/MeetingPanel/Fine.cpp '#include <QObject>'
put app/library/view/Fine.cpp '#include <QPushButton>'
put app/recognition/Fine.cpp '#include "app/core/Log.hpp"'
put app/recognition/Fine.cpp '#include "whisper/Whisper.hpp"'
put app/recognition/Fine.cpp '#include <QCoreApplication>'
put app/DesignSystem/Fine.cpp '#include "app/core/Log.hpp"'
put app/DesignSystem/Fine.cpp '#include <QWidget>'
put app/core/Fine.cpp '#include "app/core/Log.hpp"'
put app/core/Fine.cpp '#include <QObject>'
put speech/ASR/Fam/FamModelFiles.cpp '    static const ModelFamily& family = ModelFamilies::add({.name = "Fam"});'
put speech/ASR/Fam/Fine.cpp '#include "speech/ASR/Shared/Readers.hpp"'
put speech/ASR/Fam/Fine.cpp '#include "speech/VAD/VadTypes.hpp"'
put speech/ASR/Other/Fine.cpp '#include "speech/ASR/Fam/FamTypes.hpp"'
put speech/ASR/Shared/Fine.cpp '#include "speech/Shared/Values.hpp"'
put speech/ASR/Shared/Fine.cpp '#include "speech/ASR/Other/OtherTypes.hpp"'
put speech/TTS/Fam/Fine.cpp '#include "speech/ASR/Fam/FamModels.hpp"'
put speech/TTS/Shared/Fine.cpp '#include "speech/TTS/Text/Units.hpp"'
put speech/VAD/Fine.cpp '#include "speech/ASR/Other/OtherTypes.hpp"'
put speech/Catalogue/Fine.cpp '#include "speech/Shared/Download/Repo.hpp"'
put speech/Catalogue/Fine.cpp '#include "speech/Catalogue/ModelNames.hpp"'
put speech/Shared/Fine.cpp '#include "speech/Shared/Download/Repo.hpp"'
put speech/Fine.cpp '#include "speech/ASR/Fam/FamManager.hpp"'
put platform/ml/Fine.cpp '#include "platform/ml/Model.hpp"'
put platform/ml/format/Fine.cpp '#include "platform/ml/format/MilProgram.hpp"'
put platform/ml/format/Fine.cpp '#include "platform/ml/Model.hpp"'
put platform/ml/kernels/Fine.cpp '#include "platform/ml/kernels/Products.hpp"'
put platform/ml/kernels/Fine.cpp '#include <ATen/ATen.h>'
put platform/ml/interpreter/Fine.cpp '#include "platform/ml/kernels/Products.hpp"'
put platform/ml/interpreter/Fine.cpp '#include "platform/ml/format/MilBlob.hpp"'
put platform/ml/interpreter/Fine.cpp '#include <c10/core/InferenceMode.h>'
put platform/ml/ops/Fine.cpp '#include "platform/ml/interpreter/MilRuntime.hpp"'
put platform/ml/ops/Fine.cpp '#include <ATen/ExpandUtils.h>'
put platform/ml/torch/Fine.cpp '#include "platform/ml/interpreter/MilModel.hpp"'
put platform/ml/torch/Fine.cpp '#include <torch/script.h>'
put tests/platform/ml/Fine.cpp '#include "platform/ml/format/MilProto.hpp"'
put tests/platform/ml/Fine.cpp '#include <torch/script.h>'

failed=0
output="$(bash "$check" "$tree" 2>&1)"
status=$?
if [ "$status" -ne 0 ]; then
  printf 'the check failed (status %s) on a tree that keeps the rules:\n%s\n' "$status" "$output"
  failed=1
fi

# Each rule broken; "file:line:header: message" as the check names it.
breaks="\
speech/Sub/UsesApp.cpp|#include \"app/core/Log.hpp\"|below the application nothing includes app/ or Qt
platform/layer/UsesQt.cpp|#include <QString>|below the application nothing includes app/ or Qt
whisper/Core/UsesQtModule.cpp|#include <QtCore>|below the application nothing includes app/ or Qt
shims/Port/UsesQtModule.c|  #  include <QtCore/QObject>|below the application nothing includes app/ or Qt
platform/layer/UsesSpeech.hpp|#include \"speech/Recognition.hpp\"|platform/ never includes the speech library
app/dictation/UsesDetail.cpp|#include \"speech/ASR/Parakeet/Deep.hpp\"|app/ includes only a speech front
app/dictation/UsesWhisperDetail.cpp|#include \"whisper/Core/TextDecoder.hpp\"|app/ includes from the Whisper package only whisper/Whisper.hpp
speech/Sub/UsesWhisper.cpp|#include \"whisper/Whisper.hpp\"|speech/ never includes the Whisper package
speech/Sub/UsesFront.hpp|#include \"speech/Recognition.hpp\"|inside speech/ an area never includes a front
speech/Sub/Deeper/UsesOwnFront.cpp|#include \"speech/Sub.hpp\"|inside speech/ an area never includes a front
whisper/Core/UsesSpeech.cpp|#include \"speech/Recognition.hpp\"|whisper/ never includes the speech library
speech/VAD/Fsmn/UsesRecogniser.cpp|#include \"speech/ASR/Fam/FamTypes.hpp\"|outside speech/ASR a family is included only by the fronts and by its namesake in another area
speech/Speaker/UsesRecogniser.hpp|#include \"speech/ASR/Fam/Deep/FamError.hpp\"|outside speech/ASR a family is included only by the fronts and by its namesake in another area
speech/ASR/Shared/UsesFamily.cpp|#include \"speech/ASR/Fam/FamTypes.hpp\"|an area's shared folder includes no family
speech/TTS/Shared/UsesOtherAreasFamily.cpp|#include \"speech/ASR/Fam/FamTypes.hpp\"|an area's shared folder includes no family
speech/Catalogue/UsesFamily.cpp|#include \"speech/ASR/Fam/FamModels.hpp\"|speech/Catalogue includes from speech/ only speech/Shared
speech/Shared/UsesCatalogue.cpp|#include \"speech/Catalogue/ModelNames.hpp\"|speech/Shared includes nothing else of speech/
speech/Shared/Download/UsesFamily.cpp|#include \"speech/ASR/Fam/FamTypes.hpp\"|speech/Shared includes nothing else of speech/
app/shell/UsesCaptureDetail.cpp|#include \"app/Meetings/Capture/CaptureEngine.hpp\"|a room includes app/Meetings/Capture only through its *Interfaces.hpp
app/library/UsesNestedInterfaces.cpp|#include \"app/Meetings/Capture/view/ChooserInterfaces.hpp\"|a room includes app/Meetings/Capture only through its *Interfaces.hpp
app/Meetings/Session/UsesSibling.cpp|#include \"app/Meetings/Capture/view/Chooser.hpp\"|a room includes app/Meetings/Capture only through its *Interfaces.hpp
app/MeetingWorkspace/Notes/UsesSibling.cpp|#include \"app/MeetingWorkspace/Playback/PlaybackEngine.hpp\"|a room includes app/MeetingWorkspace/Playback only through its *Interfaces.hpp
app/Meetings/UsesRoomDetail.cpp|#include \"app/Meetings/Transcription/LiveEngine.hpp\"|a room includes app/Meetings/Transcription only through its *Interfaces.hpp
app/Meetings/Pusher/UsesPage.cpp|#include \"app/MeetingWorkspace/Notes/NotesInterfaces.hpp\"|app/Meetings includes from app/ only its own rooms and the shared layers
app/Meetings/UsesPanel.hpp|#include \"app/MeetingPanel/MeetingPanelInterfaces.hpp\"|app/Meetings includes from app/ only its own rooms and the shared layers
app/dictation/UsesMeetingRecord.cpp|#include \"app/Meetings/MeetingStore.hpp\"|outside app/Meetings only the wing's *Interfaces.hpp at its root is included
app/MeetingPanel/UsesWorkspaceRecord.cpp|#include \"app/MeetingWorkspace/NoteRecord.hpp\"|outside app/MeetingWorkspace only the wing's *Interfaces.hpp at its root is included
app/core/UsesRoom.cpp|#include \"app/dictation/DictationInterfaces.hpp\"|app/core includes nothing else from app/
app/core/UsesRecognition.cpp|#include \"app/recognition/Transcriber.hpp\"|app/core includes nothing else from app/
app/recognition/UsesDesign.cpp|#include \"app/DesignSystem/Spinner.hpp\"|app/recognition includes from app/ only app/core
app/DesignSystem/UsesRecognition.cpp|#include \"app/recognition/RecognitionInterfaces.hpp\"|app/DesignSystem includes from app/ only app/core
app/dictation/UsesShell.cpp|#include \"app/shell/AppModel.hpp\"|features never include app/shell
app/Meetings/Capture/view/UsesShellFront.cpp|#include \"app/shell/ShellInterfaces.hpp\"|features never include app/shell
app/core/UsesShell.cpp|#include \"app/shell/Registry.hpp\"|features never include app/shell
app/core/UsesWidget.cpp|#include <QWidget>|app/core and app/recognition include no Qt Widgets header
app/recognition/UsesWidgetsModule.cpp|#include <QtWidgets/QLabel>|app/core and app/recognition include no Qt Widgets header
app/recognition/UsesApplication.cpp|#include <QApplication>|app/core and app/recognition include no Qt Widgets header
app/Meetings/Session/UsesWidget.cpp|#include <QPushButton>|in the feature rooms Qt Widgets headers appear only under view/
app/Meetings/UsesWidget.cpp|#include <QtWidgets>|in the feature rooms Qt Widgets headers appear only under view/
app/ScreenshotMarkup/UsesWidget.cpp|#include <qboxlayout.h>|in the feature rooms Qt Widgets headers appear only under view/
app/MeetingPanel/viewer/UsesWidget.cpp|#include <QLabel>|in the feature rooms Qt Widgets headers appear only under view/
app/dictation/desktop/UsesWidget.cpp|#include <QWidget>|in the feature rooms Qt Widgets headers appear only under view/
app/dictation/stores/UsesSpine.cpp|#include \"app/dictation/spine/DictationControllerImpl.hpp\"|inside app/dictation a sub-room includes only those before it
app/dictation/text/UsesDesktop.hpp|#include \"app/dictation/desktop/TextInjector.hpp\"|inside app/dictation a sub-room includes only those before it
app/dictation/modes/UsesView.cpp|#include \"app/dictation/view/setup/SetupWizard.hpp\"|inside app/dictation a sub-room includes only those before it
app/dictation/UsesSubRoom.hpp|#include \"app/dictation/stores/Dictionary.hpp\"|inside app/dictation a sub-room includes only those before it
platform/ml/UsesRoom.cpp|#include \"platform/ml/format/MilProgram.hpp\"|the model layer's front includes none of its rooms and no libtorch header
platform/ml/UsesLibtorch.hpp|#include <ATen/ATen.h>|the model layer's front includes none of its rooms and no libtorch header
platform/ml/format/UsesInterpreter.cpp|#include \"platform/ml/interpreter/MilRuntime.hpp\"|platform/ml/format reads programs: it includes no other room
platform/ml/format/UsesLibtorch.cpp|#include <c10/core/Allocator.h>|platform/ml/format reads programs: it includes no other room
platform/ml/kernels/UsesInterpreter.cpp|#include \"platform/ml/interpreter/MilRuntime.hpp\"|platform/ml/kernels sees tensors and rows only
platform/ml/kernels/UsesFormat.hpp|#include \"platform/ml/format/MilProgram.hpp\"|platform/ml/kernels sees tensors and rows only
platform/ml/kernels/UsesOps.cpp|#include \"platform/ml/ops/OpSupport.hpp\"|platform/ml/kernels sees tensors and rows only
platform/ml/interpreter/UsesOps.cpp|#include \"platform/ml/ops/OpSupport.hpp\"|platform/ml/interpreter finds the operations through their table
platform/ml/interpreter/UsesTorchScript.cpp|#include <torch/script.h>|platform/ml/interpreter finds the operations through their table
platform/ml/ops/UsesTorchRoom.cpp|#include \"platform/ml/torch/TorchWork.hpp\"|only platform/ml/torch includes the TorchScript room
platform/ml/ops/UsesTorchScript.cpp|#include <torch/library.h>|only platform/ml/torch includes the TorchScript room
speech/Sub/UsesModuleRoom.cpp|#include \"platform/ml/interpreter/MilRuntime.hpp\"|outside platform/ml only the model layer's front and format/ are included
tests/platform/ml/UsesKernels.cpp|#include \"platform/ml/kernels/Products.hpp\"|outside platform/ml only the model layer's front and format/ are included"
while IFS='|' read -r file line _; do put "$file" "$line"; done <<<"$breaks"

# Runs the check (CHECK, then any environment as NAME=VALUE) on the broken
# tree and compares its report with the table.
check_broken() {
  local label="$1" script="$2" output status file line message header
  shift 2
  output="$(env "$@" bash "$script" "$tree" 2>&1)"
  status=$?
  while IFS='|' read -r file line message; do
    header="$(sed -E 's/^[^<"]*[<"]([^>"]*)[>"].*$/\1/' <<<"$line")"
    if ! grep -qF -- "$file:1:$header: $message" <<<"$output"; then
      echo "$label: not reported: $file:1:$header: $message"
      failed=1
    elif [ "$(grep -cF -- "$file:1:" <<<"$output")" -ne 1 ]; then
      echo "$label: reported more than once: $file:1:"
      failed=1
    fi
  done <<<"$breaks"
  if grep -F "Fine.cpp" <<<"$output"; then
    echo "$label: a look-alike that keeps the rules was reported"
    failed=1
  fi
  if [ "$status" -ne 1 ]; then
    echo "$label: the check ended with status $status, not 1"
    failed=1
  fi
  [ "$failed" -eq 0 ] || printf '%s: check output:\n%s\n' "$label" "$output"
}
check_broken "installed Widgets headers" "$check"
# Without Qt's headers where Debian puts them, the check falls back on its
# own list of Widgets headers.
check_broken "fixed Widgets list" "$check" HOUSE_QT_WIDGETS_DIR="$work/no-such-dir"

# A known exception excuses exactly its line; one that matches nothing is
# named, so the list can only shrink.
excused="$(check_with "known_room_includes=(app/dictation/UsesMeetingRecord.cpp:app/Meetings/MeetingStore.hpp \
app/dictation/Gone.cpp:app/Meetings/MeetingStore.hpp)" "$1")"
output="$(bash "$excused" "$tree" 2>&1)"
if grep -qF "UsesMeetingRecord.cpp" <<<"$output"; then
  echo "a known exception was still reported"
  failed=1
fi
if ! grep -qF "app/dictation/Gone.cpp:app/Meetings/MeetingStore.hpp: listed as a known exception but no longer included" <<<"$output"; then
  echo "a known exception that matches nothing was not named"
  failed=1
fi
if ! grep -qF "app/MeetingPanel/UsesWorkspaceRecord.cpp:1:" <<<"$output"; then
  echo "a known exception excused more than its own line"
  failed=1
fi

# The wiring defines no class: one is named with its line, once.
put app/Wiring.cpp 'struct ShellPanel : public MeetingPanel {'
output="$(bash "$check" "$tree" 2>&1)"
if ! grep -qE "^house: app/Wiring.cpp:[0-9]+:struct ShellPanel : public MeetingPanel \{: the wiring defines no class" <<<"$output" ||
  [ "$(grep -cF "app/Wiring.cpp:" <<<"$output")" -ne 1 ]; then
  printf 'a class in the wiring was not named once:\n%s\n' "$output"
  failed=1
fi

[ "$failed" -eq 0 ] || exit 1
echo "every rule is enforced"
