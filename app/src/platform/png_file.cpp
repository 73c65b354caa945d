/*
 * Turns an RGBA buffer into PNG bytes in memory through gdk-pixbuf, then writes them to disk in
 * one go, with encoder and filesystem errors both surfacing as std::runtime_error.
 */
#include "png_file.hpp"

#include <stdexcept>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "quillery_core/file_write.hpp"

namespace ulvo_quillery::png_file {

bool consistent(int width, int height, const std::vector<std::uint8_t>& rgba) {
    // The cast makes the product std::size_t: 30000 x 20000 x 4 is 2,400,000,000, too large for
    // int.
    return width > 0 && height > 0 && rgba.size() == static_cast<std::size_t>(width) * height * 4;
}

std::string encode(int width, int height, const std::vector<std::uint8_t>& rgba) {
    if (!consistent(width, height, rgba)) throw std::runtime_error("empty or inconsistent image");
    // The pixbuf borrows the pixels without copying or freeing them, so `rgba` must outlive it.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height,
                                                 width * 4, nullptr, nullptr);
    if (!pixbuf) throw std::runtime_error("cannot encode the image");
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        const std::string why = error ? error->message : "cannot encode the image";
        if (error) g_error_free(error);
        throw std::runtime_error(why);
    }
    // The explicit size matters because PNG data contains zero bytes.
    std::string out(buffer, size);
    g_free(buffer);
    return out;
}

void write_file(const std::filesystem::path& path, int width, int height, const std::vector<std::uint8_t>& rgba) {
    // Encoding comes first, so a failure here leaves any file at `path` untouched.
    const std::string bytes = encode(width, height, rgba);
    try {
        quillery_core::write_file_whole(path, bytes, quillery_core::LinkedTarget::Replace);
    } catch (const std::filesystem::filesystem_error& e) {
        throw std::runtime_error(e.code().message());
    }
}

}  // namespace ulvo_quillery::png_file
