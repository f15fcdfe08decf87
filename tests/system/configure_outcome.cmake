# SPDX-License-Identifier: MIT
# The outcome every configure test checks first: with EXPECT=fail the
# configuration stopped with a message that matches MESSAGE, else it went
# through. `what` names the settings tried.
function(expect_configure_outcome status err what)
  if(EXPECT STREQUAL "fail")
    if(status EQUAL 0)
      message(FATAL_ERROR "configuration accepted ${what}")
    endif()
    string(REGEX REPLACE "\n *" " " err "${err}")
    if(NOT err MATCHES "${MESSAGE}")
      message(FATAL_ERROR "no message \"${MESSAGE}\" for ${what}:\n${err}")
    endif()
  elseif(NOT status EQUAL 0)
    message(FATAL_ERROR "configuration refused ${what}:\n${err}")
  endif()
endfunction()
