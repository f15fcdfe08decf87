# SPDX-License-Identifier: MIT
# What the one-shot commands must give on either board, written from what
# the board does rather than from a run of the tools: the exit status, the
# whole output ("\n" between lines; the texts read from the module end in
# "\r"), the frames sent to the BT2 module
# ("," between frames) and what the tool did with the module's pins:
#   raise, lower  PIO2 set or cleared
#   low, high     PIO3 read low or high (reads that find PIO3 still high
#                 before it drops count as none: the module takes its time)
# Each row's command runs on a board in the state the rows before it left:
# the gadget attribute at 0 for usbconnected-0, at 1 for usbconnected-1, and
# the BT2 module fresh for the first bt2name.
#
# NAME|STATUS|COMMAND|OUTPUT|FRAMES|PINS
# shellcheck disable=SC2034 # the table is for the scripts that source it
USAGE='unitctl accepts following parameters:\n
usbconnect: wait until reception of uvevent '"'"'connected'"'"' for FS gadget
usbdisconnect wait until reception of uvevent '"'"'suspended'"'"' for FS gadget
usbdrive: check if a valid USB drive is plugged
usbdevice: returns the USB line to Device without power
poweroff: exit when power off button is pressed for 1 sec
bt2power [power] : set power on module BT2
bt2name [name] : set local name on module BT2
bt2mac : read MAC in module BT2
bt2art : read BT2 module type
bt2linktout tout : Set the link timeout (ms) in module BT2
bt2pagescan interval window : Give the Page Scan rate and window
bt2inquiryscan interval window : Give the Discovery Scan rate and window
bt2rate [bauds] : set serial speed on module BT2'
WAKE='99 10 AA 27 39 ED'
RUN='50 00'
BT2_PINS='raise low lower'
# shellcheck disable=SC2034
EXPECTATIONS="
version|0|unitctl version|version 1.00d3||
no-board-io-usage|1|unitctl|${USAGE//$'\n'/\\n}||
usbconnected-0|253|unitctl usbconnected|||
usbconnected-1|252|unitctl usbconnected|||
bt2name|0|unitctl bt2name|BT2-SIM\r|$WAKE, 1C 00, $RUN|$BT2_PINS
bt2name-fullsystem|0|unitctl bt2name fullsystem||$WAKE, 1D 0B 66 75 6C 6C 73 79 73 74 65 6D 00, $RUN|$BT2_PINS
bt2name-again|0|unitctl bt2name|fullsystem\r|$WAKE, 1C 00, $RUN|$BT2_PINS
bt2mac|0|unitctl bt2mac|02:42:54:32:00:01\r|$WAKE, 42 00, $RUN|$BT2_PINS
bt2art|0|unitctl bt2art|BT2 simulated module\r|$WAKE, 41 00, $RUN|$BT2_PINS
bt2power|0|unitctl bt2power|BT2 power : 4 dBm|$WAKE, D2 00, $RUN|$BT2_PINS
bt2power-4|0|unitctl bt2power 4|Power set to 4|$WAKE, D3 02 00 04, $RUN|$BT2_PINS
bt2rate|0|unitctl bt2rate|BT2 baud rate : 38400 bauds|$WAKE, 14 00, $RUN|$BT2_PINS
bt2rate-115200|0|unitctl bt2rate 115200||$WAKE, 15 05 07 01 00 08 01, $RUN|$BT2_PINS
bt2linktout-2000|0|unitctl bt2linktout 2000|Link tout 0C 80|$WAKE, C3 02 0C 80, $RUN|$BT2_PINS
bt2linktout-missing|0|unitctl bt2linktout|Must provide the parameter (ms)||
bt2pagescan|0|unitctl bt2pagescan 160 20|Page scan 01 00 / 00 20|$WAKE, C7 04 01 00 00 20, $RUN|$BT2_PINS
bt2inquiryscan|0|unitctl bt2inquiryscan 320 40|Inquiry scan 02 00 / 00 40|$WAKE, C5 04 02 00 00 40, $RUN|$BT2_PINS
"
# The module misbehaving (devboard bt2fault on both boards), each row on a
# module with that one fault.
# FAULT|STATUS|COMMAND|OUTPUT|FRAMES|PINS
# shellcheck disable=SC2034
BT2_FAULTS="
silent|255|unitctl bt2mac|Cannot go to Host mode, error code -9\nCannot go to RUN mode, error code -9|$WAKE, $RUN|raise low lower lower
status 2|255|unitctl bt2name|Cannot go to Host mode, error code 2\nCannot go to RUN mode, error code 2|$WAKE, $RUN|raise low lower lower
short 2|255|unitctl bt2name|Cannot go to Host mode, error code -9\nCannot go to RUN mode, error code -9|$WAKE, $RUN|raise low lower lower
pio3_high|255|unitctl bt2name|Cannot go to Host mode, no disconnect|$RUN|raise high lower lower
"

# The board I/O requests of usbdrive and usbdevice, as the board module
# logs them: the port switched to host mode and powered, and back.
# shellcheck disable=SC2034
DRIVE_TO_HOST='mirelio POWERSTATUS 0x00000000 -> 0
mirelio BATTERY 0x50 -> 0
mirelio USBMODE 2 -> 0
mirelio MODULEPOWER module=11 value=1 -> 0'
# shellcheck disable=SC2034
DRIVE_BACK='mirelio MODULEPOWER module=11 value=0 -> 0
mirelio USBMODE 1 -> 0
mirelio BATTERY 0x70 -> 0'

# The battery icon, drawn with 16-bit pixels: 30 by 12 pixels whose top
# left corner is at pixel column XRES - 40 of row 8. Its frame, one
# character a pixel ("F" drawn, "." black), is the empty battery; each bar
# blacks out two pixel columns of rows 2 to 9, the first bar columns 5 and
# 6, each next one 5 columns further right. The bars per charge (mAh, of a
# 2000 mAh cell, while not charging): a quarter of the cell a bar, rounded.
# shellcheck disable=SC2034
ICON_FRAME=(
  "FF.........................FFF"
  "F..FFFFFFFFFFFFFFFFFFFFFFF..FF"
  "F.FFFFFFFFFFFFFFFFFFFFFFFFF..."
  "F.FFFFFFFFFFFFFFFFFFFFFFFFFFF."
  "F.FFFFFFFFFFFFFFFFFFFFFFFFFFF."
  "F.FFFFFFFFFFFFFFFFFFFFFFFFFFF."
  "F.FFFFFFFFFFFFFFFFFFFFFFFFFFF."
  "F.FFFFFFFFFFFFFFFFFFFFFFFFFFF."
  "F.FFFFFFFFFFFFFFFFFFFFFFFFFFF."
  "F.FFFFFFFFFFFFFFFFFFFFFFFFF..."
  "F..FFFFFFFFFFFFFFFFFFFFFFF..FF"
  "FF.........................FFF"
)
# shellcheck disable=SC2034
ICON_BARS=(100:0 1000:2 1900:4)
# The one colour drawn, 0x035F in RGB565 as the screen dump widens it to
# 8 bits a channel.
# shellcheck disable=SC2034
ICON_COLOUR="0 104 248"
