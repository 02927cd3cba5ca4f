#pragma once

// The exported interface of NuvraControl32.dll, the package library. Plain C functions with
// integer results, callable from any language. Paths are UTF-8; texts that the package format
// stores as UTF-16 are char16_t. Whatever the library hands out is freed with NuvraFree (texts)
// or NuvraFreeBitmap (pictures).

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#include "platform/base/export.h"

#ifdef __cplusplus
namespace mv::nuvra {
class FileStream;
}
using NuvraStream = mv::nuvra::FileStream;
extern "C" {
#else
typedef struct NuvraStream NuvraStream;
#endif

// A preview picture: opaque 32-bit BGRA rows, top row first, stride = width * 4.
typedef struct NuvraBitmap {
  int32_t width;
  int32_t height;
  uint8_t* pixels;
} NuvraBitmap;

// Message boxes. The library asks its sink to show them; without a sink it prints them on
// stderr and takes the answer No. The result is 1 for Yes or OK, 0 for No.
enum {
  NUVRA_MESSAGE_WARNING_OK = 0,
  NUVRA_MESSAGE_QUESTION_YES_NO = 1,
  NUVRA_MESSAGE_INFORMATION_OK = 2,  // topmost, brought to the foreground
};
typedef int (*NuvraMessageSink)(const char* caption, const char* text, int style, void* context);
MV_EXPORT void NuvraSetMessageSink(NuvraMessageSink sink, void* context);

MV_EXPORT void NuvraFree(void* text);
MV_EXPORT void NuvraFreeBitmap(NuvraBitmap* bitmap);

// Reading. Each call opens the package afresh and keeps nothing.
MV_EXPORT int GetNuvraFileHeader(const char* path, void* buffer, int size);
MV_EXPORT char16_t* GetNuvraCopyright(const char* path);
MV_EXPORT char16_t* GetNuvraPermissions(const char* path);
MV_EXPORT NuvraBitmap* GetNuvraPreviewImage(const char* path, int unused);
MV_EXPORT NuvraBitmap* GetNuvraPreviewImage_FromStream(NuvraStream* stream, int unused);
MV_EXPORT int BuildNuvraFile_Direct2(const char* path, const char* folder);

// Extraction into the per-user cache. On success (1) mainPath holds the first content file and
// secondPath the second or an empty text; each buffer's capacity in bytes is given with it.
MV_EXPORT int ExtractNuvra(const char* path, char* mainPath, size_t mainCapacity, char* secondPath,
                           size_t secondCapacity);

// Building. The content list is one path or several joined by '|'.
MV_EXPORT int BuildNuvraFile_Direct3(const char* output, const char16_t* name,
                                     const char16_t* description, const char* contentList,
                                     const char* preview, const char16_t* authorName,
                                     const char16_t* authorLink, const char16_t* copyright,
                                     const char16_t* permissions, int32_t minimumVersion);
MV_EXPORT int BuildNuvraFile_Direct1(const char* output, const char16_t* name,
                                     const char16_t* description, const char* contentList,
                                     const char* preview, const char16_t* authorName,
                                     const char16_t* authorLink, const char16_t* copyright,
                                     const char16_t* permissions);
MV_EXPORT int BuildNuvraFile(void* unused, char16_t* buffer);

// Applying a background. style: 0 centre, 1 tile, 2 stretch, 3 fit, 4 fill; negative keeps the
// current one. path: a picture (the system wallpaper), a video (played by the engine's video
// plug-in), a package (the current package), "USE_CURRENT" (only the style changes) or empty
// (everything off). A path that names no file counts as empty. ChangeWallSpecific takes each
// slot (wallpaper, video, package) on its own. 1 when something changed, else 0.
MV_EXPORT int ChangeWall(int32_t style, const char* path);
MV_EXPORT int ChangeWallSpecific(int32_t style, const char* wallpaper, const char* video,
                                 const char* package);

#ifdef __cplusplus
}
#endif
