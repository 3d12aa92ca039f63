// The local ImageMagick runner and the command line it builds.
export { buildMagickCommandArgs, RAW_INPUTS, type MagickCommandRequest } from "./command";
export { magick_local, MAGICK_MISSING_MESSAGE, MAGICK_TOOL_PATH_KEY, readMagickToolPath, type LocalMagickResult } from "./local";
