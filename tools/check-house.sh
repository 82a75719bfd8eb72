#!/usr/bin/env bash
# Checks the layering of the tree by its #include lines; exits 1 and names
# every offending line when a rule is broken.
#
#   tools/check-house.sh [ROOT]      (ROOT: the repository, by default this one)
#
# The rules:
#   1. speech/, whisper/, textnorm/, shims/ and platform/ include nothing
#      from app/ and no Qt header: below the application there is no Qt.
#   2. platform/ includes nothing from speech/ or whisper/: the platform
#      layers know no speech.
#   3. app/ includes from speech/ only the fronts, speech/<Capability>.hpp;
#      everything deeper is the speech library's own detail.
#   4. app/ includes from whisper/ only whisper/Whisper.hpp.
#   5. speech/ and whisper/ never include each other.
#   6. Inside speech/, the files of an area (speech/<area>/…) never include
#      a front, speech/<Capability>.hpp: a front is for the library's users
#      and re-exports its family's types header, which the family's own
#      files include instead.
#   7. Rooms. app/core, app/recognition and app/DesignSystem are shared
#      layers anyone may include; app/core includes nothing else from app/,
#      app/recognition and app/DesignSystem only app/core. app/Meetings and
#      app/MeetingWorkspace are wings: each first-level folder is a room, and
#      the files at the wing's root are its shared records, which its own
#      rooms include freely and everyone else only through the root's
#      *Interfaces.hpp. Every other folder under app/ is a room. A room
#      includes another only through that room's *Interfaces.hpp (at its
#      root); app/main.cpp and app/Wiring.cpp see everything. The meeting
#      features stand on app/Meetings, so it includes from app/ only its own
#      rooms and the shared layers.
#   8. Only app/shell itself, app/main.cpp and app/Wiring.cpp include
#      app/shell: features never reach up to the top of the house.
#   9. app/core and app/recognition include no Qt Widgets header, and in
#      the feature rooms (the meeting wings, the library, the meeting panel,
#      screenshots and dictation) Widgets headers appear only in files under
#      view/.
#  10. app/Wiring.cpp makes the program's objects and hands them over: it
#      defines no class or struct. An adapter belongs to the room it adapts.
#  11. The model layer's rooms. platform/ml's own files are its front (no
#      room and no libtorch header: the program links it without libtorch);
#      the rooms are the runtime module's. format/ reads programs and
#      includes no other room and no libtorch header; kernels/ sees tensors
#      and rows only, never format/, interpreter/, ops/ or torch/;
#      interpreter/ reaches the operations through their table, never
#      including ops/; only torch/ includes the TorchScript room or
#      libtorch's <torch/...> headers. Outside platform/ml only the front and
#      format/ are included: the other rooms live behind the module's dlopen.
#  12. speech/ has no import back up. speech/Shared, what the whole package
#      shares, includes nothing else of speech/, and speech/Catalogue only
#      speech/Shared. A family is a folder speech/<area>/<Family>/ (outside
#      speech/Shared and an area's own Shared folder) one of whose files
#      registers a model family (ModelFamilies::add): speech/ASR/Parakeet,
#      speech/VAD/Fsmn… An area's shared folder (speech/ASR/Shared,
#      speech/TTS/Shared) includes no family, and a family is included from
#      outside its area only by the fronts and by its namesake in another
#      area (one model in two areas: speech/ASR/LFM3Audio and
#      speech/TTS/LFM3Audio). What several families need lives in
#      speech/Shared or their area's Shared folder.
#  13. Dictation's sub-rooms include one another one way only: stores/,
#      then text/, desktop/, spine/, and view/ and modes/ last (neither of
#      which includes the other); a file includes only sub-rooms before its
#      own, and the face at the room's root includes none.
#
# An include of app/ breaks at most one of 7 and 8 (8 is asked first), and
# an include of a front inside speech/ only 6, so every offending line is
# named once.
set -uo pipefail

root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root" || exit 2

# ---- Known exceptions: to be emptied ------------------------------------
# Lines that still break a rule, as "<file>:<included header>", one list per
# rule with the reason beside each. They go as the lead mends them; an entry
# that no longer matches an include fails the check, so the lists can only
# shrink.
#
# app/ files that include a speech header other than a front.
known_app_speech_includes=()
# app/ files that include a whisper header other than whisper/Whisper.hpp.
known_app_whisper_includes=()
# Features that still include app/shell.
known_shell_includes=()
# Rooms that still reach into another room past its interfaces header, and
# shared layers that still include more of app/ than they may.
known_room_includes=()
# Files of app/core or app/recognition, or of a feature room outside view/,
# that still include a Qt Widgets header.
known_widgets_includes=()
# ---- End of known exceptions ----------------------------------------------

failures=0
fail() {
  echo "house: $1" >&2
  failures=$((failures + 1))
}

# Prints "file:line:included path" for every #include in the given folders
# (those that exist) whose path matches the extended regex PATTERN.
includes_matching() {
  local pattern="$1"
  shift
  local dirs=()
  for d in "$@"; do [ -d "$d" ] && dirs+=("$d"); done
  [ "${#dirs[@]}" -eq 0 ] && return 0
  grep -rnE --include='*.hpp' --include='*.h' --include='*.cpp' --include='*.cc' --include='*.c' \
    "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)[>\"]" "${dirs[@]}" |
    sed -E 's/^([^:]+):([0-9]+):[^<"]*[<"]([^>"]*)[>"].*$/\1:\2:\3/'
}

# Is "<file>:<header>" of HIT listed in the known exceptions named LIST?
# Remembers the entries that matched, so the stale ones can be named.
declare -A seen=()
known() {
  local -n list="$1"
  local hit="$2" entry
  local key="${hit%%:*}:${hit##*:}"
  for entry in "${list[@]}"; do
    if [ "$entry" = "$key" ]; then
      seen["$1 $entry"]=1
      return 0
    fi
  done
  return 1
}

# Fails HIT with MESSAGE unless the list named LIST excuses it.
fail_unless_known() {
  known "$1" "$2" || fail "$2: $3"
}

qt='Qt[A-Za-z]*(/[^>"]*)?|Q[A-Z][A-Za-z0-9_]*'

while IFS= read -r hit; do
  [ -n "$hit" ] && fail "$hit: below the application nothing includes app/ or Qt"
done < <(includes_matching "app/[^>\"]*|$qt" speech whisper textnorm shims platform)

while IFS= read -r hit; do
  [ -n "$hit" ] && fail "$hit: platform/ never includes the speech library or the Whisper package"
done < <(includes_matching '(speech|whisper)/[^>"]*' platform)

while IFS= read -r hit; do
  [ -n "$hit" ] && fail "$hit: speech/ never includes the Whisper package"
done < <(includes_matching 'whisper/[^>"]*' speech)

while IFS= read -r hit; do
  [ -n "$hit" ] && fail "$hit: whisper/ never includes the speech library"
done < <(includes_matching 'speech/[^>"]*' whisper)

while IFS= read -r hit; do
  [ -z "$hit" ] && continue
  # The fronts and their own sources, at speech/ itself, may include fronts.
  [[ "${hit%%:*}" == speech/*/* ]] || continue
  fail "$hit: inside speech/ an area never includes a front; it includes its family's types header"
done < <(includes_matching 'speech/[^/>"]+\.hpp' speech)

while IFS= read -r hit; do
  [ -z "$hit" ] && continue
  # A front: exactly one name below speech/.
  [[ "${hit##*:}" =~ ^speech/[^/]+\.hpp$ ]] && continue
  fail_unless_known known_app_speech_includes "$hit" \
    "app/ includes only a speech front, speech/<Capability>.hpp"
done < <(includes_matching 'speech/[^>"]*' app)

while IFS= read -r hit; do
  [ -z "$hit" ] && continue
  [ "${hit##*:}" = whisper/Whisper.hpp ] && continue
  fail_unless_known known_app_whisper_includes "$hit" \
    "app/ includes from the Whisper package only whisper/Whisper.hpp"
done < <(includes_matching 'whisper/[^>"]*' app)

# ---- speech/ with no import back up ---------------------------------------
# The families: folders speech/<area>/<Family>/ that register a model family.
declare -A speech_families=()
for dir in speech/*/*/; do
  dir="${dir%/}"
  [ -d "$dir" ] || continue
  case "$dir" in
    speech/Shared/* | speech/Catalogue/* | speech/*/Shared) continue ;;
  esac
  grep -rqE --include='*.hpp' --include='*.h' --include='*.cpp' 'ModelFamilies::add\(' "$dir" &&
    speech_families["$dir"]=1
done

while IFS= read -r hit; do
  [ -z "$hit" ] && continue
  file="${hit%%:*}"
  header="${hit##*:}"
  # A front is rule 6's.
  [[ "$header" =~ ^speech/[^/]+\.hpp$ ]] && continue
  case "$file" in
    speech/Shared/*)
      [[ "$header" == speech/Shared/* ]] ||
        fail "$hit: speech/Shared includes nothing else of speech/: every family stands on it"
      continue
      ;;
    speech/Catalogue/*)
      [[ "$header" == speech/Shared/* || "$header" == speech/Catalogue/* ]] ||
        fail "$hit: speech/Catalogue includes from speech/ only speech/Shared"
      continue
      ;;
  esac
  [[ "$header" == speech/*/*/* ]] || continue
  rest="${header#speech/}"
  area="${rest%%/*}"
  rest="${rest#*/}"
  family="speech/$area/${rest%%/*}"
  [ -n "${speech_families[$family]:-}" ] || continue
  from="${file#speech/}"
  # The fronts, at speech/ itself, include any family.
  [[ "$from" == */* ]] || continue
  from_area="${from%%/*}"
  from_rest="${from#*/}"
  if [[ "$from_rest" == Shared/* ]]; then
    fail "$hit: an area's shared folder includes no family; what families share lives below them"
    continue
  fi
  [ "$from_area" = "$area" ] && continue
  [[ "$from_rest" == */* && "${from_rest%%/*}" = "${family##*/}" ]] && continue
  fail "$hit: outside speech/$area a family is included only by the fronts and by its namesake in another area"
done < <(includes_matching 'speech/[^>"]*' speech)

# ---- Rooms ----------------------------------------------------------------
wings=" app/Meetings app/MeetingWorkspace "
shared=" app/core app/recognition app/DesignSystem "

# The room a path under app/ belongs to: a wing's first-level folder, the
# wing itself for its root files, or the first-level folder elsewhere;
# "top" for the files that see everything.
room_of() {
  local path="$1" first rest second
  case "$path" in
    app/main.cpp | app/Wiring.cpp) echo top; return ;;
  esac
  rest="${path#app/}"
  if [[ "$rest" != */* ]]; then
    echo app
    return
  fi
  first="${rest%%/*}"
  rest="${rest#*/}"
  if [[ "$wings" == *" app/$first "* && "$rest" == */* ]]; then
    second="${rest%%/*}"
    echo "app/$first/$second"
  else
    echo "app/$first"
  fi
}

# Is HEADER an interfaces header at the root of ROOM?
is_interfaces_of() {
  local header="$1" room="$2"
  [ "${header%/*}" = "$room" ] && [[ "${header##*/}" == *Interfaces.hpp ]]
}

while IFS= read -r hit; do
  [ -z "$hit" ] && continue
  file="${hit%%:*}"
  header="${hit##*:}"
  from="$(room_of "$file")"
  to="$(room_of "$header")"
  [ "$from" = top ] || [ "$from" = "$to" ] && continue
  if [ "$to" = app/shell ]; then
    fail_unless_known known_shell_includes "$hit" \
      "features never include app/shell (only app/shell, app/main.cpp and app/Wiring.cpp do)"
    continue
  fi
  case "$from" in
    app/core)
      fail_unless_known known_room_includes "$hit" "app/core includes nothing else from app/"
      continue
      ;;
    app/recognition | app/DesignSystem)
      [ "$to" = app/core ] ||
        fail_unless_known known_room_includes "$hit" "$from includes from app/ only app/core"
      continue
      ;;
  esac
  [[ "$shared" == *" $to "* ]] && continue
  if [[ "$from" == app/Meetings || "$from" == app/Meetings/* ]] && [[ "$to" != app/Meetings && "$to" != app/Meetings/* ]]; then
    fail_unless_known known_room_includes "$hit" \
      "app/Meetings includes from app/ only its own rooms and the shared layers: the meeting features stand on it"
    continue
  fi
  # A wing's own rooms share its root records.
  [[ "$wings" == *" $to "* && "$from" == "$to"/* ]] && continue
  is_interfaces_of "$header" "$to" && continue
  if [[ "$wings" == *" $to "* ]]; then
    fail_unless_known known_room_includes "$hit" \
      "outside $to only the wing's *Interfaces.hpp at its root is included"
  else
    fail_unless_known known_room_includes "$hit" \
      "a room includes $to only through its *Interfaces.hpp"
  fi
done < <(includes_matching 'app/[^>"]*' app)

# ---- Qt Widgets -------------------------------------------------------------
# The header names Qt Widgets installs; a fixed list where its headers are
# not where Debian puts them.
widgets_dir="${HOUSE_QT_WIDGETS_DIR:-/usr/include/x86_64-linux-gnu/qt6/QtWidgets}"
declare -A widgets=()
if [ -d "$widgets_dir" ]; then
  for f in "$widgets_dir"/*; do widgets["${f##*/}"]=1; done
else
  fallback=(
    QAbstractButton QAbstractGraphicsShapeItem QAbstractItemDelegate
    QAbstractItemView QAbstractScrollArea QAbstractSlider QAbstractSpinBox
    QAccessibleWidget QApplication QBoxLayout QButtonGroup QCalendarWidget
    QCheckBox QColorDialog QColormap QColumnView QComboBox
    QCommandLinkButton QCommonStyle QCompleter QDataWidgetMapper QDateEdit
    QDateTimeEdit QDial QDialog QDialogButtonBox QDockWidget QDoubleSpinBox
    QErrorMessage QFileDialog QFileIconProvider QFocusFrame QFontComboBox
    QFontDialog QFormLayout QFrame QGesture QGestureEvent
    QGestureRecognizer QGraphicsAnchor QGraphicsAnchorLayout
    QGraphicsBlurEffect QGraphicsColorizeEffect QGraphicsDropShadowEffect
    QGraphicsEffect QGraphicsEllipseItem QGraphicsGridLayout QGraphicsItem
    QGraphicsItemAnimation QGraphicsItemGroup QGraphicsLayout
    QGraphicsLayoutItem QGraphicsLineItem QGraphicsLinearLayout
    QGraphicsObject QGraphicsOpacityEffect QGraphicsPathItem
    QGraphicsPixmapItem QGraphicsPolygonItem QGraphicsProxyWidget
    QGraphicsRectItem QGraphicsRotation QGraphicsScale QGraphicsScene
    QGraphicsSceneContextMenuEvent QGraphicsSceneDragDropEvent
    QGraphicsSceneEvent QGraphicsSceneHelpEvent QGraphicsSceneHoverEvent
    QGraphicsSceneMouseEvent QGraphicsSceneMoveEvent
    QGraphicsSceneResizeEvent QGraphicsSceneWheelEvent
    QGraphicsSimpleTextItem QGraphicsTextItem QGraphicsTransform
    QGraphicsView QGraphicsWidget QGridLayout QGroupBox QHBoxLayout
    QHeaderView QInputDialog QItemDelegate QItemEditorCreator
    QItemEditorCreatorBase QItemEditorFactory QKeySequenceEdit QLCDNumber
    QLabel QLayout QLayoutItem QLineEdit QListView QListWidget
    QListWidgetItem QMainWindow QMdiArea QMdiSubWindow QMenu QMenuBar
    QMessageBox QPanGesture QPinchGesture QPlainTextDocumentLayout
    QPlainTextEdit QProgressBar QProgressDialog QProxyStyle QPushButton
    QRadioButton QRubberBand QScrollArea QScrollBar QScroller
    QScrollerProperties QSizeGrip QSizePolicy QSlider QSpacerItem QSpinBox
    QSplashScreen QSplitter QSplitterHandle QStackedLayout QStackedWidget
    QStandardItemEditorCreator QStatusBar QStyle QStyleFactory
    QStyleHintReturn QStyleHintReturnMask QStyleHintReturnVariant
    QStyleOption QStyleOptionButton QStyleOptionComboBox
    QStyleOptionComplex QStyleOptionDockWidget QStyleOptionFocusRect
    QStyleOptionFrame QStyleOptionGraphicsItem QStyleOptionGroupBox
    QStyleOptionHeader QStyleOptionHeaderV2 QStyleOptionMenuItem
    QStyleOptionProgressBar QStyleOptionRubberBand QStyleOptionSizeGrip
    QStyleOptionSlider QStyleOptionSpinBox QStyleOptionTab
    QStyleOptionTabBarBase QStyleOptionTabWidgetFrame QStyleOptionTitleBar
    QStyleOptionToolBar QStyleOptionToolBox QStyleOptionToolButton
    QStyleOptionViewItem QStylePainter QStylePlugin QStyledItemDelegate
    QSwipeGesture QSystemTrayIcon QTabBar QTabWidget QTableView
    QTableWidget QTableWidgetItem QTableWidgetSelectionRange
    QTapAndHoldGesture QTapGesture QTextBrowser QTextEdit QTileRules
    QTimeEdit QToolBar QToolBox QToolButton QToolTip QTreeView QTreeWidget
    QTreeWidgetItem QTreeWidgetItemIterator QUndoView QVBoxLayout
    QWhatsThis QWidget QWidgetAction QWidgetData QWidgetItem QWidgetItemV2
    QWizard QWizardPage
  )
  for name in "${fallback[@]}"; do
    widgets["$name"]=1
    widgets["${name,,}.h"]=1
  done
fi

is_widgets_header() {
  local header="$1"
  [[ "$header" == QtWidgets || "$header" == QtWidgets/* ]] && return 0
  [ -n "${widgets[$header]:-}" ]
}

while IFS= read -r hit; do
  [ -z "$hit" ] && continue
  is_widgets_header "${hit##*:}" || continue
  fail_unless_known known_widgets_includes "$hit" "app/core and app/recognition include no Qt Widgets header"
done < <(includes_matching "$qt|q[a-z0-9_]*\\.h" app/core app/recognition)

while IFS= read -r hit; do
  [ -z "$hit" ] && continue
  [[ "${hit%%:*}" == */view/* ]] && continue
  is_widgets_header "${hit##*:}" || continue
  fail_unless_known known_widgets_includes "$hit" "in the feature rooms Qt Widgets headers appear only under view/"
done < <(includes_matching "$qt|q[a-z0-9_]*\\.h" app/Meetings app/MeetingPanel app/MeetingWorkspace app/library app/ScreenshotMarkup \
  app/dictation)

# ---- Dictation's sub-rooms --------------------------------------------------
# The place of a file or header of app/dictation in the one-way order: 0 for
# the room's root (its face), then the sub-rooms in order; a sub-room not
# named here comes after them all, so none of them may include it.
dictation_rank() {
  local rest="${1#app/dictation/}"
  [[ "$rest" == */* ]] || { echo 0; return; }
  case "${rest%%/*}" in
    stores) echo 1 ;;
    text) echo 2 ;;
    desktop) echo 3 ;;
    spine) echo 4 ;;
    view | modes) echo 5 ;;
    *) echo 6 ;;
  esac
}

while IFS= read -r hit; do
  [ -z "$hit" ] && continue
  file="${hit%%:*}"
  header="${hit##*:}"
  from="${file#app/dictation/}"
  to="${header#app/dictation/}"
  # The same sub-room, or the face.
  [[ "$to" != */* || "${from%%/*}" == "${to%%/*}" ]] && continue
  [ "$(dictation_rank "$header")" -lt "$(dictation_rank "$file")" ] && continue
  fail "$hit: inside app/dictation a sub-room includes only those before it (stores, text, desktop, spine, then view or modes)"
done < <(includes_matching 'app/dictation/[^>"]*' app/dictation)

# ---- The model layer's rooms ----------------------------------------------
ml_module_rooms='platform/ml/(interpreter|ops|kernels|torch)/[^>"]*'
torchscript='torch/[^>"]*'
libtorch='(torch|ATen|c10)/[^>"]*'

while IFS= read -r hit; do
  [ -z "$hit" ] && continue
  [[ "${hit%%:*}" == platform/ml/*/* ]] && continue
  fail "$hit: the model layer's front includes none of its rooms and no libtorch header"
done < <(includes_matching "platform/ml/[^/>\"]+/[^>\"]*|$libtorch" platform/ml)

while IFS= read -r hit; do
  [ -n "$hit" ] && fail "$hit: platform/ml/format reads programs: it includes no other room of the model layer and no libtorch header"
done < <(includes_matching "$ml_module_rooms|$libtorch" platform/ml/format)

while IFS= read -r hit; do
  [ -n "$hit" ] && fail "$hit: platform/ml/kernels sees tensors and rows only: no program format, interpreter, operation or TorchScript"
done < <(includes_matching "platform/ml/(format|interpreter|ops|torch)/[^>\"]*|$torchscript" platform/ml/kernels)

while IFS= read -r hit; do
  [ -n "$hit" ] && fail "$hit: platform/ml/interpreter finds the operations through their table and never includes TorchScript"
done < <(includes_matching "platform/ml/(ops|torch)/[^>\"]*|$torchscript" platform/ml/interpreter)

while IFS= read -r hit; do
  [ -n "$hit" ] && fail "$hit: only platform/ml/torch includes the TorchScript room or libtorch's <torch/...> headers"
done < <(includes_matching "platform/ml/torch/[^>\"]*|$torchscript" platform/ml/ops)

while IFS= read -r hit; do
  [ -z "$hit" ] && continue
  [[ "${hit%%:*}" == platform/ml/* ]] && continue
  fail "$hit: outside platform/ml only the model layer's front and format/ are included; its other rooms live in the module"
done < <(includes_matching "$ml_module_rooms" app speech whisper textnorm shims platform tests fuzz benchmarks)

# ---- The composition root -------------------------------------------------
if [ -f app/Wiring.cpp ]; then
  while IFS= read -r hit; do
    [ -z "$hit" ] && continue
    fail "app/Wiring.cpp:$hit: the wiring defines no class; an adapter belongs to the room it adapts"
  done < <(grep -nE '^[[:space:]]*(class|struct)[[:space:]]+[A-Za-z_]' app/Wiring.cpp |
    grep -vE '^[0-9]+:[[:space:]]*(class|struct)[[:space:]]+[A-Za-z_][A-Za-z0-9_:]*[[:space:]]*;[[:space:]]*$')
fi

for list in known_app_speech_includes known_app_whisper_includes known_shell_includes \
  known_room_includes known_widgets_includes; do
  declare -n entries="$list"
  for entry in "${entries[@]}"; do
    [ -n "${seen["$list $entry"]:-}" ] ||
      fail "$entry: listed as a known exception but no longer included; remove it from tools/check-house.sh"
  done
  unset -n entries
done

if [ "$failures" -gt 0 ]; then
  echo "house: $failures broken rule(s)" >&2
  exit 1
fi
echo "house: layering rules hold"
