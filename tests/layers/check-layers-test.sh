#!/usr/bin/env bash
# The layer check against small fixture trees and the real layer table: a climbing include fails
# naming file, line and both layers; the desktop's folders include only downwards and nothing else includes them;
# the journal's engine names no device, user or window; a file that cannot be read or sits in no layer fails too.
# usage: check-layers-test.sh CHECKER LAYER-TABLE FIXTURES
set -u
checker=$1 layers=$2 fixtures=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Name, expected exit status, text the output must hold, fixture root.
expect() {
    local name=$1 status=$2 text=$3 root=$4 out rc
    out=$(command -p python3 "$checker" --layers "$layers" "$root" 2>&1)
    rc=$?
    if [ "$rc" -ne "$status" ] || ! grep -qF -- "$text" <<<"$out"; then
        printf 'FAIL %s: exit %d, wanted %d and "%s"; output:\n%s\n' "$name" "$rc" "$status" "$text" "$out"
        failures=$((failures + 1))
    else
        printf 'ok   %s\n' "$name"
    fi
}

expect "includes that only go down pass" 0 "" "$fixtures/clean"
expect "an include that climbs fails with file, line and both layers" 1 \
    'exchange/relay/RelayUnit.cpp:4: includes "shell/DevicesTreeFrameUnit.h": layer exchange may not include layer shell' \
    "$fixtures/climbing"
expect "a view outside desktop/ may not include a desktop/ header" 1 \
    'views/GridStatisticFrameUnit.cpp:2: includes "desktop/views/GridStatisticWidgetUnit.h": layer views may not include layer desktop-views' \
    "$fixtures/desktop"
expect "a settings rule may not include the settings dialogs" 1 \
    'settings/ServiceSettingsUnit.cpp:2: includes "desktop/settings/ServiceSettingsFormsUnit.h": layer settings may not include layer desktop-settings' \
    "$fixtures/desktop"
expect "the widget kit may not include the main window" 1 \
    'desktop/kit/DialogsUnit.cpp:2: includes "desktop/main/MainUnit.h": layer desktop-kit may not include layer desktop-main' \
    "$fixtures/desktop"

expect "the device model may not include the polling layer above it" 1 \
    'model/DeviceUnit.cpp:3: includes "acquisition/DeviceCommunicationThreadUnit.h": layer model may not include layer acquisition' \
    "$fixtures/model"

expect "the journal's engine may not name a device, even declared forward" 1 \
    'storage/JournalUnit.h:4: names TDevice: layer storage may not name what the layers above storage own' \
    "$fixtures/storage"
expect "the device model and the layers above it name devices" 0 "" "$fixtures/clean"

cp -r "$fixtures/clean" "$work/unreadable"
ln -s missing.h "$work/unreadable/core/BrokenUnit.h"
expect "a file that cannot be read fails and is named" 1 "core/BrokenUnit.h: cannot be read" "$work/unreadable"

cp -r "$fixtures/clean" "$work/unplaced"
mkdir "$work/unplaced/web" && printf '#include "core/StringsUnit.h"\n' >"$work/unplaced/web/ServerUnit.cpp"
expect "a file in no layer fails and is named" 1 "web/ServerUnit.cpp: belongs to no layer" "$work/unplaced"

mkdir "$work/empty"
expect "a tree without sources fails" 1 "no source files found" "$work/empty"

exit $((failures > 0))
