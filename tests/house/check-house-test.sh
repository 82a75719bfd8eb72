#!/usr/bin/env bash
# Runs the layering check on a small tree that breaks each rule once (and
# keeps to it in a few look-alike lines): every break must be named, no
# look-alike may be, and the check must fail.
#
#   check-house-test.sh PATH/TO/check-house.sh
set -uo pipefail
check="$1"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

put() {
  mkdir -p "$tree/$(dirname "$1")"
  printf '%s\n' "$2" >>"$tree/$1"
}
put speech/Sub/UsesApp.cpp '#include "app/core/Log.hpp"'
put platform/layer/UsesQt.cpp '#include <QString>'
put shims/Port/UsesQtModule.c '  #  include <QtCore/QObject>'
put platform/layer/UsesSpeech.hpp '#include "speech/Recognition.hpp"'
put app/dictation/UsesDetail.cpp '#include "speech/ASR/Parakeet/Deep.hpp"'
# Look-alikes that keep to the rules.
put app/dictation/UsesFront.cpp '#include "speech/Recognition.hpp"'
put speech/Sub/Fine.cpp '#include <queue>'
put speech/Sub/Fine.cpp '#include "platform/layer/Layer.hpp"'
put speech/Sub/Fine.cpp '// #include "app/core/Log.hpp" is what this file must never do'
put platform/layer/Fine.cpp '#include "platform/exec/Executor.hpp"'

output="$(bash "$check" "$tree" 2>&1)"
status=$?
failed=0
expect() {
  if ! grep -qF -- "$1" <<<"$output"; then
    echo "not reported: $1"
    failed=1
  fi
}
refuse() {
  if grep -qF -- "$1" <<<"$output"; then
    echo "wrongly reported: $1"
    failed=1
  fi
}
expect "speech/Sub/UsesApp.cpp:1:app/core/Log.hpp: below the application nothing includes app/ or Qt"
expect "platform/layer/UsesQt.cpp:1:QString: below the application nothing includes app/ or Qt"
expect "shims/Port/UsesQtModule.c:1:QtCore/QObject: below the application nothing includes app/ or Qt"
expect "platform/layer/UsesSpeech.hpp:1:speech/Recognition.hpp: platform/ never includes the speech library"
expect "app/dictation/UsesDetail.cpp:1:speech/ASR/Parakeet/Deep.hpp: app/ includes only a speech front"
refuse "UsesFront.cpp"
refuse "Fine.cpp"
if [ "$status" -ne 1 ]; then
  echo "the check ended with status $status, not 1"
  failed=1
fi
[ "$failed" -eq 0 ] || { printf 'check output:\n%s\n' "$output"; exit 1; }
echo "every rule is enforced"
