// Textures from picture files and surfaces into files, through the media layer's codecs. Only the
// device interface is used here, so these work with any backend.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/gfx/graphics.h"
#include "platform/media/picture.h"

namespace mv::gfx {

namespace {

// Holds one reference and gives it back at the end of the scope.
template <typename T>
struct Held {
  // The owned reference, or null; the destructor releases it only when it is non-null.
  T* object = nullptr;
  ~Held() {
    if (object) object->Release();
  }
  // Gives the address of the slot so a creation call can write the new object into it; the slot
  // must be empty first, or its object is never released.
  T** out() { return &object; }
  // Hands the object to the caller and leaves the slot null, so the destructor no longer releases
  // it.
  T* release() { return std::exchange(object, nullptr); }
};

// Returns the smallest power of two that is not below the value, stopping at 2^31; 0 and 1 both
// give 1, and 300 gives 512.
std::uint32_t NextPowerOfTwo(std::uint32_t value) {
  std::uint32_t power = 1;
  while (power < value && power < 0x80000000u) power <<= 1;
  return power;
}

// Counts halvings of the larger side down to 1, plus the base level: 256 x 64 gives 256, 128 … 2,
// 1, which is 9 levels.
std::uint32_t MipCount(std::uint32_t width, std::uint32_t height) {
  std::uint32_t levels = 1;
  for (std::uint32_t size = std::max(width, height); size > 1; size >>= 1) ++levels;
  return levels;
}

ImageFileFormat FileFormatOf(PictureFormat format) {
  switch (format) {
    case PictureFormat::kJpeg:
      return kImageFileJpg;
    case PictureFormat::kPng:
      return kImageFilePng;
    case PictureFormat::kTga:
      return kImageFileTga;
    case PictureFormat::kGif:
      return kImageFileGif;
    // Every format not listed here is reported as BMP.
    default:
      return kImageFileBmp;
  }
}

// Reads four bytes per pixel with alpha as the fourth, and stops at the first pixel that is not
// fully opaque.
bool HasTransparency(const Picture& picture) {
  for (int y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = picture.Row(y);
    for (int x = 0; x < picture.width; ++x) {
      if (row[x * 4 + 3] != 0xFF) return true;
    }
  }
  return false;
}

Result FileError(const std::string& path) {
  struct stat status {};
  // Used after probing fails: a missing path or one that is not a regular file counts as not
  // found, while a real file that cannot be read as a picture counts as bad data.
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return kFileNotFound;
  return kInvalidData;
}

// The picture at the texture's size by the filter's rule.
Expected<Picture> Resize(const Picture& source, int width, int height, std::uint32_t filter) {
  // Already the right size: a copy of the source is returned with no filtering.
  if (source.width == width && source.height == height) return source;
  auto made = MakePicture(width, height);
  if (!made) return made.error();
  Picture& out = made.value();
  // Only the low byte chooses the filter, so any flags in the upper bits are ignored here.
  std::uint32_t kind = filter & 0xFF;
  if (kind == kImageFilterNone) {
    // Cut or pad: the picture keeps its top-left corner, the rest is transparent black.
    int rows = std::min(height, source.height), bytes = std::min(width, source.width) * 4;
    for (int y = 0; y < rows; ++y) std::memcpy(out.Row(y), source.Row(y), bytes);
    return made;
  }
  if (kind == kImageFilterPoint) {
    for (int y = 0; y < height; ++y) {
      // Samples the centre of each destination cell. For example, with 4 source rows and 2
      // destination rows, row 0 reads (1*4)/4 = 1 and row 1 reads (3*4)/4 = 3; 64-bit arithmetic
      // keeps the product from overflowing.
      int sy =
          static_cast<int>((static_cast<std::int64_t>(y) * 2 + 1) * source.height / (2 * height));
      for (int x = 0; x < width; ++x) {
        int sx =
            static_cast<int>((static_cast<std::int64_t>(x) * 2 + 1) * source.width / (2 * width));
        std::memcpy(out.Row(y) + x * 4, source.Row(sy) + sx * 4, 4);
      }
    }
    return made;
  }
  // Every other filter kind, linear and triangle included, goes to the shared scaler, so this code
  // does not tell them apart.
  return ScalePicture(source, width, height);
}

// Each level half the size of the one before, every pixel the mean of the four above it.
Picture HalveBox(const Picture& source) {
  // Odd sides lose their last row or column (5 becomes 2, and column 4 is never read). A side of 1
  // stays 1, and the min() clamps then read that pixel twice.
  int width = std::max(1, source.width / 2), height = std::max(1, source.height / 2);
  Picture out = MakePicture(width, height).value();
  for (int y = 0; y < height; ++y) {
    int y0 = std::min(source.height - 1, y * 2), y1 = std::min(source.height - 1, y * 2 + 1);
    for (int x = 0; x < width; ++x) {
      int x0 = std::min(source.width - 1, x * 2), x1 = std::min(source.width - 1, x * 2 + 1);
      for (int c = 0; c < 4; ++c) {
        int sum = source.Row(y0)[x0 * 4 + c] + source.Row(y0)[x1 * 4 + c] +
                  source.Row(y1)[x0 * 4 + c] + source.Row(y1)[x1 * 4 + c];
        // Adding 2 before dividing by 4 rounds the mean to the nearest value instead of truncating
        // it.
        out.Row(y)[x * 4 + c] = static_cast<std::uint8_t>((sum + 2) / 4);
      }
    }
  }
  return out;
}

Result CopyIntoLevel(Texture* texture, std::uint32_t level, const Picture& picture) {
  LockedRect locked;
  // The whole level is rewritten, so its old contents may be discarded.
  Result result = texture->LockRect(level, &locked, nullptr, kLockDiscard);
  if (Failed(result)) return result;
  auto* bits = static_cast<std::uint8_t*>(locked.bits);
  // Copies row by row because the locked pitch can be wider than width * 4; the picture must
  // already match the level's size.
  for (int y = 0; y < picture.height; ++y) {
    std::memcpy(bits + static_cast<std::size_t>(y) * locked.pitch, picture.Row(y),
                static_cast<std::size_t>(picture.width) * 4);
  }
  return texture->UnlockRect(level);
}

// Fills every level of a texture that can be locked (system memory, or a default-pool texture
// that is no render target).
Result FillLevels(Texture* texture, Picture picture, std::uint32_t mipFilter) {
  std::uint32_t levels = texture->GetLevelCount();
  // Each level after the first is derived from the previous level's picture, not from the
  // original, so the reductions build on one another.
  for (std::uint32_t level = 0; level < levels; ++level) {
    SurfaceDesc desc;
    texture->GetLevelDesc(level, &desc);
    if (level > 0) {
      picture = (mipFilter & 0xFF) == kImageFilterNone || (mipFilter & 0xFF) == kImageFilterPoint
                    ? Resize(picture, static_cast<int>(desc.width), static_cast<int>(desc.height),
                             kImageFilterPoint)
                          .value()
                    : HalveBox(picture);
    }
    // Catches any level whose device size differs from what the reduction produced, and stretches
    // the picture to that size before copying.
    if (picture.width != static_cast<int>(desc.width) ||
        picture.height != static_cast<int>(desc.height)) {
      auto fitted = Resize(picture, static_cast<int>(desc.width), static_cast<int>(desc.height),
                           kImageFilterLinear);
      if (!fitted) return kOutOfMemory;
      picture = std::move(fitted.value());
    }
    Result result = CopyIntoLevel(texture, level, picture);
    if (Failed(result)) return result;
  }
  return kOk;
}

}  // namespace

Result CreateFittingTexture(Device* device, std::uint32_t width, std::uint32_t height,
                            std::uint32_t mipLevels, std::uint32_t usage, Format format, Pool pool,
                            Texture** texture) {
  if (!device || !texture) return kInvalidCall;
  *texture = nullptr;
  // A side of 0, or a size-request marker, becomes 256.
  if (width == 0 || width >= kFromFile) width = 256;
  if (height == 0 || height >= kFromFile) height = 256;
  if (mipLevels == kDefault) mipLevels = 0;
  // Every format other than A8R8G8B8 is stored as X8R8G8B8.
  Format stored = format == kFormatA8R8G8B8 ? kFormatA8R8G8B8 : kFormatX8R8G8B8;
  return device->CreateTexture(width, height, mipLevels, usage, stored, pool, texture, nullptr);
}

Result GetImageInfoFromFile(const char* path, ImageInfo* info) {
  if (!path || !info) return kInvalidCall;
  auto probed = ProbePictureFile(path);
  // The probe gives the size and file type; the full decode below is needed only to learn whether
  // any pixel is translucent.
  if (!probed) return FileError(path);
  auto decoded = DecodePictureFile(path);
  if (!decoded) return kInvalidData;
  *info = ImageInfo{};
  info->width = static_cast<std::uint32_t>(probed->width);
  info->height = static_cast<std::uint32_t>(probed->height);
  info->format = HasTransparency(decoded.value()) ? kFormatA8R8G8B8 : kFormatX8R8G8B8;
  info->imageFileFormat = FileFormatOf(probed->format);
  return kOk;
}

Result CreateTextureFromFile(Device* device, const char* path, std::uint32_t width,
                             std::uint32_t height, std::uint32_t mipLevels, std::uint32_t usage,
                             Format format, Pool pool, std::uint32_t filter,
                             std::uint32_t mipFilter, Color colorKey, ImageInfo* info,
                             Texture** texture) {
  if (!device || !path || !texture) return kInvalidCall;
  *texture = nullptr;
  auto probed = ProbePictureFile(path);
  if (!probed) return FileError(path);
  ImageInfo own;
  own.width = static_cast<std::uint32_t>(probed->width);
  own.height = static_cast<std::uint32_t>(probed->height);
  own.format = kFormatX8R8G8B8;
  own.imageFileFormat = FileFormatOf(probed->format);

  // A side of 0 or kDefault rounds the file's side up to a power of two (300 x 200 becomes 512 x
  // 256); kDefaultNonPow2 or kFromFile keeps the file's side; any other value is used as given.
  auto side = [](std::uint32_t asked, std::uint32_t file) {
    if (asked == 0 || asked == kDefault) return NextPowerOfTwo(file);
    if (asked == kDefaultNonPow2 || asked == kFromFile) return file;
    return asked;
  };
  std::uint32_t w = side(width, own.width), h = side(height, own.height);
  Caps caps;
  device->GetDeviceCaps(&caps);
  // Too large for the device: fail before decoding, telling the file's size, so the caller can
  // retry at a size of its choosing.
  if (w > caps.maxTextureWidth || h > caps.maxTextureHeight) {
    // Nothing has been decoded yet, so the format reported here is always X8R8G8B8.
    if (info) *info = own;
    return kInvalidCall;
  }
  DecodeOptions options;
  options.maxWidth = options.maxHeight = 1 << 16;  // the pixel cap still bounds the memory
  // Only when both sides shrink. The decoder may not hit w x h exactly, and Resize fits the result
  // afterwards.
  if (w < own.width && h < own.height) {
    // Shrinking anyway: let the decoder work at the smaller size where it can.
    options.scaleToFitWidth = static_cast<int>(w);
    options.scaleToFitHeight = static_cast<int>(h);
  }
  auto decoded = DecodePictureFile(path, options);
  if (!decoded) {
    if (info) *info = own;
    return kInvalidData;
  }
  Picture picture = std::move(decoded.value());
  // Transparency is judged on the decoded, possibly decoder-scaled picture, before any key colour
  // is applied.
  own.format = HasTransparency(picture) ? kFormatA8R8G8B8 : kFormatX8R8G8B8;
  if (info) *info = own;

  // kFromFile gives one level; kDefault and 0 give the full chain, which is 10 levels for 512 x
  // 256.
  std::uint32_t levels = mipLevels == kFromFile ? 1 : mipLevels == kDefault ? 0 : mipLevels;
  if (levels == 0) levels = MipCount(w, h);
  // An unknown or kFromFile format follows the picture's own transparency.
  Format stored = format == kFormatUnknown || format == static_cast<Format>(kFromFile)
                      ? own.format
                      : (format == kFormatA8R8G8B8 ? kFormatA8R8G8B8 : kFormatX8R8G8B8);

  // Triangle reaches Resize's general branch, so it scales through the shared scaler.
  if (filter == kDefault) filter = kImageFilterTriangle;
  auto sized = Resize(picture, static_cast<int>(w), static_cast<int>(h), filter);
  if (!sized) return kOutOfMemory;
  picture = std::move(sized.value());
  // The key is compared with the whole 32-bit colour after resizing, and matches become
  // transparent black; a key of 0 turns keying off.
  if (colorKey != 0) {
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        if (picture.ArgbAt(x, y) == colorKey) std::memset(picture.Row(y) + x * 4, 0, 4);
      }
    }
  }

  // On every failed return the new texture is released; only success hands it out.
  Held<Texture> made;
  Result result = device->CreateTexture(w, h, levels, usage, stored, pool, made.out(), nullptr);
  if (Failed(result)) return result;
  // System-memory textures and default-pool textures that are not render targets can be locked, so
  // they are filled directly.
  if (pool == kPoolSystemMem || !(usage & kUsageRenderTarget)) {
    result = FillLevels(made.object, std::move(picture), mipFilter);
  } else {
    // A render target cannot be locked: fill a system-memory twin and copy it over.
    Held<Texture> staging;
    // The twin has the same size, format and level count, so UpdateTexture can copy it level for
    // level. It is released when the branch ends, whatever the result.
    result = device->CreateTexture(w, h, levels, 0, stored, kPoolSystemMem, staging.out(), nullptr);
    if (Succeeded(result)) result = FillLevels(staging.object, std::move(picture), mipFilter);
    if (Succeeded(result)) result = device->UpdateTexture(staging.object, made.object);
  }
  if (Failed(result)) return result;
  *texture = made.release();
  return kOk;
}

Result SaveSurfaceToFile(const char* path, ImageFileFormat format, Surface* surface,
                         const Rect* sourceRect) {
  if (!path || !surface) return kInvalidCall;
  // Only BMP and PNG can be written.
  if (format != kImageFileBmp && format != kImageFilePng) return kInvalidCall;
  SurfaceDesc desc;
  surface->GetDesc(&desc);
  Rect area = sourceRect ? *sourceRect
                         : Rect{0, 0, static_cast<std::int32_t>(desc.width),
                                static_cast<std::int32_t>(desc.height)};
  // The area's right and bottom edges are exclusive. It must hold at least one pixel and lie
  // wholly inside the surface.
  if (area.left < 0 || area.top < 0 || area.right <= area.left || area.bottom <= area.top ||
      static_cast<std::uint32_t>(area.right) > desc.width ||
      static_cast<std::uint32_t>(area.bottom) > desc.height) {
    return kInvalidCall;
  }
  // Render targets and back buffers are read through a system-memory copy.
  Held<Surface> copy;
  Surface* readable = surface;
  if (desc.pool != kPoolSystemMem) {
    Held<Device> device;
    Result result = surface->GetDevice(device.out());
    if (Succeeded(result)) {
      // The copy is a full-size surface in the same format; GetRenderTargetData fills it, and only
      // the area is read afterwards.
      result = device.object->CreateOffscreenPlainSurface(desc.width, desc.height, desc.format,
                                                          kPoolSystemMem, copy.out(), nullptr);
    }
    if (Succeeded(result)) result = device.object->GetRenderTargetData(surface, copy.object);
    if (Failed(result)) return result;
    readable = copy.object;
  }
  auto made = MakePicture(area.right - area.left, area.bottom - area.top);
  if (!made) return kOutOfMemory;
  Picture& picture = made.value();
  LockedRect locked;
  // Locks just the area, so row 0 of the lock is the area's top row.
  Result result = readable->LockRect(&locked, &area, kLockReadOnly);
  if (Failed(result)) return result;
  for (int y = 0; y < picture.height; ++y) {
    const auto* row =
        static_cast<const std::uint8_t*>(locked.bits) + static_cast<std::size_t>(y) * locked.pitch;
    // Every format except L8 is copied as four bytes per pixel.
    if (desc.format != kFormatL8) {
      std::memcpy(picture.Row(y), row, static_cast<std::size_t>(picture.width) * 4);
      continue;
    }
    for (int x = 0; x < picture.width; ++x) {  // luminance: a grey picture
      std::uint8_t* pixel = picture.Row(y) + x * 4;
      // Each luminance byte becomes an opaque grey pixel.
      pixel[0] = pixel[1] = pixel[2] = row[x];
      pixel[3] = 0xFF;
    }
  }
  readable->UnlockRect();
  // The fourth byte of an X8R8G8B8 surface is not alpha: write the picture opaque.
  if (desc.format == kFormatX8R8G8B8) {
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) picture.Row(y)[x * 4 + 3] = 0xFF;
    }
  }
  // PNG keeps the alpha written above.
  auto saved = format == kImageFileBmp ? SaveBmp(picture, path) : SavePng(picture, path);
  return saved ? kOk : kFail;
}

}  // namespace mv::gfx
