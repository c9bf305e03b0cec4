#pragma once
// qfui's commands over a UI context and the UI importers. Each returns the exit code, or -1 for bad
// arguments (the caller prints the usage).

const char* UIToolFixtureHelp();
int UIToolComputed(int argc, char** argv);
int UIToolImport(int argc, char** argv);
int UIToolLayout(int argc, char** argv);
int UIToolInput(int argc, char** argv);
int UIToolPaint(int argc, char** argv);
int UIToolRender(int argc, char** argv);
// qfui text: see UIToolText.cpp; -1 for bad arguments.
int UIToolText(int argc, char** argv);
// qfui svg and qfui icon: see UIToolIcon.cpp; -1 for bad arguments.
int UIToolSvg(int argc, char** argv);
int UIToolIcon(int argc, char** argv);
// windows SCRIPT: docking and panel windows over a headless window system (UIToolWindows.cpp).
int UIToolWindows(int argc, char** argv);
