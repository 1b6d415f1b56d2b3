// The login theme's pictures in its assets folder: the wallpaper (a still
// frame of a video), the scene and layout pictures and the avatar, copied
// only when they changed (same size and whole-second time: current), and
// the brightness lift measured from the background.
#pragma once

#include <optional>
#include <string>

#include "accel/runtime/py/json.h"

namespace accel::sddm {

// The source copied to directory/name unless current; true when copied or
// current. A failed copy leaves the old picture.
bool copy_asset(const std::string& directory, const std::string& source, const std::string& name);

// copy_asset, a video replaced by its first frame; false for a missing
// source or a video without a frame.
bool update_picture(const std::string& directory, const std::string& source, const std::string& name);

// The first frame of a video or image cut by ffmpeg into a fresh private
// folder of the temporary directory, with the source's times; the caller
// removes that folder (the frame's parent).
std::optional<std::string> video_frame(const std::string& source);

// The picture steps of one sync, in their order; A is theme/assets.
bool layout_picture(const std::string& assets, const std::string& path);
bool scene_picture(const std::string& assets, const py::Json& config);
void wallpaper(const std::string& assets, const py::Json& config);

// nexilLift of an image: the integer 0 without a decodable image, else
// the mean grey of its 48 x 27 bicubic thumbnail lifted and kept to two
// decimals.
py::Json lift(const std::string& image);

// The 48 x 27 grey thumbnail of a grey image (the image package's bicubic
// reduction to the sample); `rows_read` gets the source rows the
// horizontal pass went over.
std::string thumbnail(const std::string& grey, std::size_t width, std::size_t height,
                      std::size_t* rows_read = nullptr);

}  // namespace accel::sddm
