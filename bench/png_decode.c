/* The PNG baseline: libpng's simplified API decoding a file to 8-bit RGB
 * (RGBA when it has alpha) in memory, nothing else.
 *   png_decode FILE */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: png_decode FILE\n");
    return 2;
  }
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, argv[1])) {
    fprintf(stderr, "png_decode: %s\n", image.message);
    return 1;
  }
  image.format = (image.format & PNG_FORMAT_FLAG_ALPHA) ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png_bytep buffer = malloc(PNG_IMAGE_SIZE(image));
  if (!buffer || !png_image_finish_read(&image, NULL, buffer, 0, NULL)) {
    fprintf(stderr, "png_decode: %s\n", buffer ? image.message : "out of memory");
    return 1;
  }
  free(buffer);
  return 0;
}
