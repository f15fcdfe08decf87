#!/bin/sh
# SPDX-License-Identifier: MIT
# A start-up script of the board's kind: waits for the USB host, gives up
# when the power button is held or the battery is flat, then names the BT2
# module. $1: the module's name.
unitctl usbconnect
case $? in
252) echo "usb: host connected" ;;
254)
    echo "usb: power off (button held or battery flat)"
    exit 4
    ;;
*)
    echo "usb: wait failed"
    exit 5
    ;;
esac
if ! unitctl bt2name "$1" >/dev/null; then
    echo "bt2: name not set"
    exit 6
fi
echo "bt2: named $1"
echo "script: $(bytecount "$0") bytes"
