# SPDX-License-Identifier: MIT
# The example scripts' outcomes: exit status and last line (a printf format
# when it names files or sizes). The simulated board's test of the scripts
# and the real kernel's (tests/fullsystem) both check these.
GADGET_ALREADY=(0 "usbgadget: already connected to a USB host")
GADGET_CONNECTS=(0 "usbgadget: connected to a USB host")
GADGET_OFF=(1 "usbgadget: power button held or battery flat")
APPLY_GOOD=(0 "apply-upgrade: %s bytes applied to %s")
APPLY_CHANGED=(2 "apply-upgrade: %s: signature invalid, not applied")
APPLY_SHORT=(2 "apply-upgrade: %s: not a readable upgrade file (status 103), not applied")

# outcome NAME [ARG]...: sets OUTCOME_STATUS and OUTCOME_LINE.
outcome() {
  local -n expected=$1
  shift
  OUTCOME_STATUS=${expected[0]}
  # shellcheck disable=SC2059 # the formats are the table's
  OUTCOME_LINE=$(printf "${expected[1]}" "$@")
}
