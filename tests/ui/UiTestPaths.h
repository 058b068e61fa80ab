#pragma once

// Where the windows' tests find the desktop program and their own files;
// generated at configure time like TestPaths.h, for the same reason.

namespace corvanta::test {

// The desktop program built beside the tests.
const char* CorvantaPath();

// tests/ui, with the screen description and the sanitizer suppressions.
const char* UiTestsDir();

// The Qt platform the windows' tests run on: offscreen, on the screen that
// ui/offscreen-screen.json describes.
const char* UiTestPlatform();

}  // namespace corvanta::test
