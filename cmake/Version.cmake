# The version of every program we ship, for the Windows build and the host build alike. It goes
# into each program's VERSIONINFO resource and into the answer to --version.
set(VANTREL_VERSION 1.0.0)
