# Upgrade signing key and initial chaining value, fixed per build.
set(UNITCTL_SIGN_KEY "" CACHE STRING "AES-128 key for upgrade signatures (32 hex digits)")
set(UNITCTL_SIGN_IV "" CACHE STRING "Initial chaining value for upgrade signatures (32 hex digits)")
