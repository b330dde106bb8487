#include "app/run/plot_canvas.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

#include <plplot.h>

#include "app/common/error.h"
#include "app/common/files.h"
#include "app/run/png_file.h"

// PLplot loads its drivers through libltdl and the cairo driver's fonts through fontconfig; both
// keep process-wide caches they never free. Only a leak-checking build calls this; it lives where
// every program that draws (qelsim, the tests of the run's and the sweep's pictures) links it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libltdl.so\n"; }
// ...and keeps quiet about them at exit, so that a sanitizer build says on standard error only
// what the program says.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace qelsim::run {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

// A plot's image is some 16 MB that is written once from end to end. In pages of 4 kB its first
// touch costs thousands of page faults, a good part of a short run's time; the mapping is
// therefore aligned to the 2-MB pages of the kernel and asked for them (advice: where the system
// gives none, the image works as before).
PlotCanvas::Pixels::Pixels(size_t bytes) {
    mappedBytes_ = (bytes + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
    mapping_ = ::mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw std::bad_alloc();
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapping_);
    data_ = reinterpret_cast<unsigned char*>((start + kHugePage - 1) / kHugePage * kHugePage);
    ::madvise(data_, mappedBytes_ - kHugePage, MADV_HUGEPAGE);
}

PlotCanvas::Pixels::~Pixels() {
    if (mapping_ != nullptr) ::munmap(mapping_, mappedBytes_);
}

PlotCanvas::PlotCanvas(int width, int height, std::span<const std::array<int, 3>> colours, std::string shown)
    : shown_(std::move(shown)), width_(width), height_(height),
      stride_(cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width)),
      pixels_(static_cast<size_t>(stride_ > 0 ? stride_ : 0) * static_cast<size_t>(height > 0 ? height : 0)),
      surface_(cairo_image_surface_create_for_data(pixels_.data(), CAIRO_FORMAT_RGB24, width, height, stride_)),
      context_(cairo_create(surface_)) {
    if (cairo_status(context_) != CAIRO_STATUS_SUCCESS) {
        const std::string reason = cairo_status_to_string(cairo_status(context_));
        cairo_destroy(context_);
        cairo_surface_destroy(surface_);
        throw Error(shown_, "the plot could not be drawn: " + reason);
    }
    const std::array<int, 3> background = colours.empty() ? std::array<int, 3>{255, 255, 255} : colours[0];
    cairo_set_source_rgb(context_, background[0] / 255.0, background[1] / 255.0, background[2] / 255.0);
    cairo_paint(context_);

    plsdev("extcairo");
    plspage(0.0, 0.0, width, height, 0, 0);
    plscmap0n(static_cast<PLINT>(colours.size()));
    for (size_t i = 0; i < colours.size(); ++i) plscol0(static_cast<PLINT>(i), colours[i][0], colours[i][1], colours[i][2]);
    plinit();
    drawing_ = true;
    char device[80] = {};
    plgdev(device);
    if (std::string(device) != "extcairo") {
        plend();
        drawing_ = false;
        cairo_destroy(context_);
        cairo_surface_destroy(surface_);
        throw Error(shown_, "the plot could not be drawn (is the cairo driver of PLplot installed?)");
    }
    pl_cmd(PLESC_DEVINIT, context_);
    pladv(0);
}

PlotCanvas::~PlotCanvas() {
    if (drawing_) plend();
    cairo_destroy(context_);
    cairo_surface_destroy(surface_);
}

void PlotCanvas::finish(const std::filesystem::path& file) {
    plend();
    drawing_ = false;
    cairo_surface_flush(surface_);
    OutputFile out(file, shown_);
    writePng(out, Rgb24Image{cairo_image_surface_get_data(surface_), width_, height_, cairo_image_surface_get_stride(surface_)});
}

}  // namespace qelsim::run
