// Platform keys are the texts the native side reports for the running system ("linux_x86_64",
// "mac_arm64", ...). Features that the desktop layers provide (built-in icon and audio tools, the native
// editor, the right-click menu) are switched on by this one test, so the Linux build offers what its own
// layers and shims provide.

export function isDesktopPlatform(platform: string): boolean {
  return platform.startsWith("mac") || platform.startsWith("linux");
}
