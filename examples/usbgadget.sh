#!/bin/sh
# SPDX-License-Identifier: MIT
# Waits until a USB host connects to the board's gadget port, watching the
# power button and the battery meanwhile, and says what ended the wait on
# one line.
#
# Exit status:
#   0  a USB host is connected (it already was, or it connected)
#   1  the power button was held for one second or the battery went flat:
#      unitctl gives both the same status, so the caller cannot tell them
#      apart; either way the board should power off
#   2  the wait could not run or failed (board I/O device missing, set-up
#      failure, device error, poll failure, an unknown status)
#
# unitctl's own lines go to standard output before this script's line.

# Already connected? 252 yes, 253 no; the attribute is read without waiting.
unitctl usbconnected
status=$?
case $status in
  252)
    echo "usbgadget: already connected to a USB host"
    exit 0
    ;;
  253) ;;
  255)
    echo "usbgadget: board I/O device missing"
    exit 2
    ;;
  *)
    echo "usbgadget: unexpected status $status from unitctl usbconnected"
    exit 2
    ;;
esac

unitctl usbconnect
status=$?
case $status in
  252)
    echo "usbgadget: connected to a USB host"
    exit 0
    ;;
  254)
    echo "usbgadget: power button held or battery flat"
    exit 1
    ;;
  248) echo "usbgadget: cannot set up the wait (uevent socket or key device)" ;;
  249) echo "usbgadget: a device reported an error during the wait" ;;
  250) echo "usbgadget: poll failed during the wait" ;;
  255) echo "usbgadget: board I/O device missing" ;;
  *) echo "usbgadget: unexpected status $status from unitctl usbconnect" ;;
esac
exit 2
