#pragma once
// Starting libvips for this program: once per process, without the loadable modules that a plain
// start maps in, each of which is only loaded when a format needs it.

namespace icon_images {

// Starts libvips (idempotent, any thread). Its operation cache is off: every call decodes its own
// bytes, so nothing is worth keeping between calls.
void start_vips();

// Makes ImageMagick's loaders (the BMP and ICO readers) available; false when the module cannot be
// loaded, in which case the loader call itself reports the failure.
bool load_magick_loaders();

}  // namespace icon_images
