# Fails the page build with a clear message when the page tools are not installed.
if(NOT EXISTS "${UI_DIR}/node_modules/vite/bin/vite.js")
  message(FATAL_ERROR "ui/node_modules is missing: run scripts/install-deps.sh to install the page build tools")
endif()
