// The WebView2 SDK's header includes "EventToken.h"; mingw-w64 ships it as eventtoken.h,
// and file names are case-sensitive on the build machine.
#pragma once
#include <eventtoken.h>
