#pragma once
// Resource identifiers of the Windows program, shared by its resource script and its code. Only #define
// lines: the resource compiler reads this file too.

// The program's icon (the lowest identifier: Explorer shows it for the executable).
#define PROGRAM_ICON 1
// The WebView2 SDK's WebView2Loader.dll, written out and loaded at start (platform/webview2_loader.cpp).
#define WEBVIEW2_LOADER 101
