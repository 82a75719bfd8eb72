# Every outside package is found here, once, so that its imported targets are
# visible in every folder. Heavy headers (libtorch, Qt, FFmpeg) stay behind
# pimpl in the few sources that need them.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
# nlohmann::json's members are instantiated once, not in every unit that uses
# them: the header in platform/json/extern stands in front of the system's.
set_property(TARGET nlohmann_json::nlohmann_json PROPERTY INTERFACE_INCLUDE_DIRECTORIES
             "${PROJECT_SOURCE_DIR}/platform/json/extern")
set_property(TARGET nlohmann_json::nlohmann_json APPEND PROPERTY INTERFACE_LINK_LIBRARIES vd_json_instance)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(ZLIB REQUIRED)

# libtorch (TorchScript runtime) for the model layer.
find_package(Torch REQUIRED)

find_package(simdjson QUIET)
if(NOT TARGET simdjson::simdjson)
  pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET GLOBAL simdjson)
  add_library(simdjson::simdjson ALIAS PkgConfig::SIMDJSON)
endif()

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET GLOBAL libavformat libavcodec libavutil libswresample libswscale)
# Resampling alone needs only these two (a few libraries, not FFmpeg's codecs).
pkg_check_modules(SWRESAMPLE REQUIRED IMPORTED_TARGET GLOBAL libavutil libswresample)
# The speed filter of the player (atempo), inside the codec module only.
pkg_check_modules(AVFILTER REQUIRED IMPORTED_TARGET GLOBAL libavfilter)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET GLOBAL fftw3f)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET GLOBAL libpulse)
find_package(X11 REQUIRED COMPONENTS Xi Xtst Xext Xcomposite Xfixes Xrandr)
# Dictation's input on Wayland: our own client connection (libwayland-client
# and wayland-scanner for the protocols' client code), the pointer's image
# over the floating surfaces (libwayland-cursor), the keymaps of the
# virtual keyboard (libxkbcommon), and GDBus for the portals and Mutter.
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET GLOBAL wayland-client)
pkg_check_modules(WAYLAND_CURSOR REQUIRED IMPORTED_TARGET GLOBAL wayland-cursor)
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET GLOBAL xkbcommon)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET GLOBAL gio-2.0 gio-unix-2.0)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
# Spell checking (Hunspell) and the accessibility tree (AT-SPI).
pkg_check_modules(HUNSPELL REQUIRED IMPORTED_TARGET GLOBAL hunspell)
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET GLOBAL atspi-2)
# Echo cancellation (0.3 in Debian 12: the legacy echo canceller, rates of
# 8, 16, 32 and 48 kHz).
pkg_check_modules(WEBRTC_APM REQUIRED IMPORTED_TARGET GLOBAL webrtc-audio-processing)
find_package(BLAS REQUIRED)
# OpenFst (libfst-dev 1.7.9) for the text normalizer's compiled grammars.
find_library(OPENFST_LIBRARY fst REQUIRED)
find_path(OPENFST_INCLUDE_DIR fst/vector-fst.h REQUIRED)
add_library(OpenFst::fst UNKNOWN IMPORTED GLOBAL)
set_target_properties(OpenFst::fst PROPERTIES IMPORTED_LOCATION "${OPENFST_LIBRARY}"
                      INTERFACE_INCLUDE_DIRECTORIES "${OPENFST_INCLUDE_DIR}"
                      INTERFACE_LINK_LIBRARIES "Threads::Threads;${CMAKE_DL_LIBS}")

# pugixml (1.13) reads the SSML elements of the speech engines' text front end.
find_package(pugixml 1.13 REQUIRED)

find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Svg Network DBus Test WebSockets WebChannel WebEngineWidgets Quick)

# The colour emoji face (fonts-noto-color-emoji) the design system's fonts
# fall back to for emoji and symbols in texts; without it they show as empty
# boxes, which the build says.
find_file(VD_EMOJI_FONT NotoColorEmoji.ttf PATHS /usr/share/fonts/truetype/noto NO_DEFAULT_PATH)
if(NOT VD_EMOJI_FONT)
  message(WARNING "fonts-noto-color-emoji is not installed: emoji in the program's texts show as empty boxes")
endif()

# Node and npm build the web notes editor page (its packages pinned by its
# lock file); without them the page is left out and the native editor used.
find_program(VD_NODE NAMES node nodejs)
find_program(VD_NPM NAMES npm)

if(VD_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # libsentencepiece: the peer our own SentencePiece reader and search are
  # compared with (tests and benchmarks only; the program never links it).
  # Its library alone: with the trainer's library beside it (as its .pc
  # file lists them) both register the same flags, and the process crashes
  # at exit.
  find_library(SENTENCEPIECE_LIBRARY sentencepiece REQUIRED)
  find_path(SENTENCEPIECE_INCLUDE_DIR sentencepiece_processor.h REQUIRED)
  add_library(SentencePiece::sentencepiece UNKNOWN IMPORTED GLOBAL)
  set_target_properties(SentencePiece::sentencepiece PROPERTIES IMPORTED_LOCATION "${SENTENCEPIECE_LIBRARY}"
                        INTERFACE_INCLUDE_DIRECTORIES "${SENTENCEPIECE_INCLUDE_DIR}")
endif()
if(VD_BUILD_BENCHMARKS)
  find_package(benchmark QUIET)
endif()
