#include "report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace fittool {

namespace {

// ---------------------------------------------------------------------------------------------
// Text

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence that starts at s[i], 0 when none does (a stray
// continuation byte, an overlong form, a surrogate, a sequence cut short).
size_t utf8SequenceLength(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead == 0xE0) {
        length = 3;
        low = 0xA0;
    } else if (lead == 0xED) {
        length = 3;
        high = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        length = 3;
    } else if (lead == 0xF0) {
        length = 4;
        low = 0x90;
    } else if (lead == 0xF4) {
        length = 4;
        high = 0x8F;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        length = 4;
    } else {
        return 0;
    }
    if (i + length > s.size() || byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// Walks text as UTF-8: ascii(c) for every byte below 0x80, other(bytes) for every other code
// point, with U+FFFD for each byte that belongs to no well-formed sequence. Names come from
// the user's files and may be in any encoding; the page and the JSON must stay valid anyway.
template <typename Ascii, typename Other>
void forEachCodePoint(std::string_view text, Ascii ascii, Other other) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8SequenceLength(text, i);
        if (length == 1) {
            ascii(text[i]);
            i += 1;
        } else if (length == 0) {
            other(kReplacement);
            i += 1;
        } else {
            other(text.substr(i, length));
            i += length;
        }
    }
}

void appendJsonString(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    forEachCodePoint(
        text,
        [&](char c) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20) {
                        out += "\\u00";
                        out += hex[(c >> 4) & 0xF];
                        out += hex[c & 0xF];
                    } else {
                        out += c;
                    }
            }
        },
        [&](std::string_view codePoint) { out += codePoint; });
    out += '"';
}

// Text for HTML content and attribute values alike. Control characters other than tab and
// line breaks are not allowed in HTML; they show as U+FFFD rather than vanish.
void appendHtml(std::string& out, std::string_view text) {
    forEachCodePoint(
        text,
        [&](char c) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\'':
                    out += "&#39;";
                    break;
                case '\t':
                case '\n':
                    out += c;
                    break;
                case '\r':
                    break;  // a CRLF summary must not show blank lines
                default:
                    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                        out += kReplacement;
                    } else {
                        out += c;
                    }
            }
        },
        [&](std::string_view codePoint) { out += codePoint; });
}

std::string html(std::string_view text) {
    std::string out;
    appendHtml(out, text);
    return out;
}

// At most maxChars code points, the last of them an ellipsis when some were cut: SVG text
// does not wrap, and a long column name must not run over its neighbour.
std::string shortened(std::string_view text, size_t maxChars) {
    std::vector<size_t> starts;  // byte offset of every code point
    for (size_t i = 0; i < text.size();) {
        starts.push_back(i);
        const size_t length = utf8SequenceLength(text, i);
        i += length == 0 ? 1 : length;
    }
    if (starts.size() <= maxChars || maxChars < 2) {
        return std::string(text);
    }
    return std::string(text.substr(0, starts[maxChars - 1])) + "\xE2\x80\xA6";
}

// ---------------------------------------------------------------------------------------------
// Numbers

std::string toChars(double value, std::chars_format format, int precision) {
    char buffer[400];  // fixed notation of the largest double needs 309 digits
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    if (result.ec != std::errc()) {
        return "?";
    }
    return std::string(buffer, result.ptr);
}

// 17 significant digits give the double back exactly; JSON has no NaN or infinity.
std::string jsonNumber(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    return toChars(value, std::chars_format::general, 17);
}

// "1.5e-05" → "1.5e-5", "2e+06" → "2e6": the exponent as people write it.
std::string tidyExponent(std::string text) {
    const size_t e = text.find('e');
    if (e == std::string::npos) {
        return text;
    }
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    std::string sign;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
        if (exponent[0] == '-') {
            sign = "-";
        }
        exponent.erase(0, 1);
    }
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return mantissa + "e" + sign + exponent;
}

// "-0.00" and the like are zero.
std::string withoutNegativeZero(std::string text) {
    if (!text.empty() && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos) {
        text.erase(0, 1);
    }
    return text;
}

// A measure for the tables: four significant digits, a dash for what could not be computed.
std::string displayNumber(double value) {
    if (std::isnan(value)) {
        return "n/a";
    }
    if (std::isinf(value)) {
        return value > 0 ? "\xE2\x88\x9E" : "\xE2\x88\x92\xE2\x88\x9E";  // ∞, −∞
    }
    return withoutNegativeZero(tidyExponent(toChars(value, std::chars_format::general, 4)));
}

// R² and Q² are read against 1: four decimals show the difference between 0.9990 and 0.9999
// that four significant digits would round away.
std::string displayFraction(double value) {
    if (!std::isfinite(value)) {
        return displayNumber(value);
    }
    if (std::fabs(value) >= 1e5) {
        return displayNumber(value);
    }
    return withoutNegativeZero(toChars(value, std::chars_format::fixed, 4));
}

std::string displayDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) {
        return "n/a";
    }
    if (seconds < 1) {
        return toChars(seconds * 1000, std::chars_format::fixed, 0) + " ms";
    }
    if (seconds < 60) {
        return toChars(seconds, std::chars_format::fixed, seconds < 10 ? 2 : 1) + " s";
    }
    const auto whole = static_cast<long long>(std::llround(seconds));
    if (whole < 3600) {
        return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
    }
    return std::to_string(whole / 3600) + " h " + std::to_string(whole / 60 % 60) + " min";
}

std::string displayCount(size_t n) {
    std::string digits = std::to_string(n);
    for (size_t i = digits.size(); i > 3; i -= 3) {
        digits.insert(i - 3, 1, ',');
    }
    return digits;
}

// ---------------------------------------------------------------------------------------------
// Axes

struct Axis {
    double lo = 0, hi = 1;
    std::vector<double> ticks;
    std::vector<std::string> labels;
};

constexpr double kCharWidth = 6.3;  // of an 11px digit, for laying out the tick labels

// The smallest of 1, 2, 5 times a power of ten that is at least `least`.
double niceStepAtLeast(double least) {
    const double magnitude = std::pow(10.0, std::floor(std::log10(least)));
    const double normalized = least / magnitude;
    const double factor = normalized <= 1 ? 1 : normalized <= 2 ? 2 : normalized <= 5 ? 5 : 10;
    return factor * magnitude;
}

std::vector<std::string> tickLabels(const std::vector<double>& ticks, double step) {
    double largest = 0;
    for (double t : ticks) {
        largest = std::max(largest, std::fabs(t));
    }
    const int stepExponent = static_cast<int>(std::floor(std::log10(step) + 1e-9));
    const auto longest = [](const std::vector<std::string>& labels) {
        size_t length = 0;
        for (const std::string& label : labels) {
            length = std::max(length, label.size());
        }
        return length;
    };
    // As many decimals as the step needs, so no two labels read the same.
    std::vector<std::string> fixed;
    const int decimals = std::max(0, -stepExponent);
    for (double t : ticks) {
        fixed.push_back(withoutNegativeZero(toChars(t, std::chars_format::fixed, decimals)));
    }
    if (longest(fixed) <= 7 || largest == 0) {
        return fixed;
    }
    // Otherwise one exponent for the whole axis, so the labels line up and compare at a glance.
    const int exponent = static_cast<int>(std::floor(std::log10(largest) + 1e-9));
    const int mantissaDecimals = std::max(0, exponent - stepExponent);
    const double scale = std::pow(10.0, exponent);
    std::vector<std::string> scientific;
    for (double t : ticks) {
        scientific.push_back(t == 0
                                 ? "0"
                                 : withoutNegativeZero(toChars(t / scale, std::chars_format::fixed, mantissaDecimals)) +
                                       "e" + std::to_string(exponent));
    }
    return longest(scientific) < longest(fixed) ? scientific : fixed;
}

// Values beyond this are treated as this: a span between two values near the largest double
// would overflow, and such values say more in the tables than on a plot.
constexpr double kLargest = 1e300;

// An axis over [lo, hi] (the finite extremes of the data; lo > hi when there are none) drawn
// `length` pixels long, with a margin so that no dot sits on the frame, and ticks at a 1-2-5
// step as close together as their labels allow.
Axis makeAxis(double lo, double hi, double length, bool horizontal) {
    Axis axis;
    if (!(lo <= hi)) {
        lo = 0;
        hi = 1;
    } else {
        lo = std::clamp(lo, -kLargest, kLargest);
        hi = std::clamp(hi, -kLargest, kLargest);
        const double magnitude = std::max(std::fabs(lo), std::fabs(hi));
        if (hi - lo <= magnitude * 1e-9) {
            // All values (nearly) equal: centre them in a range that shows their size.
            const double middle = lo / 2 + hi / 2;
            const double half = middle == 0 ? 1 : std::fabs(middle) * 0.05;
            lo = middle - half;
            hi = middle + half;
        } else {
            const double margin = (hi - lo) * 0.05;
            lo -= margin;
            hi += margin;
        }
    }
    axis.lo = lo;
    axis.hi = hi;
    const double span = hi - lo;
    const double minSpacing = horizontal ? 50 : 30;
    double step = niceStepAtLeast(span * minSpacing / length);
    for (int attempt = 0; attempt < 8; ++attempt) {
        axis.ticks.clear();
        const double first = std::ceil(lo / step);
        for (int i = 0; i < 100; ++i) {
            double t = (first + i) * step;
            if (t > hi + step * 1e-6) {
                break;
            }
            if (std::fabs(t) < step * 1e-6) {
                t = 0;
            }
            axis.ticks.push_back(t);
        }
        axis.labels = tickLabels(axis.ticks, step);
        size_t widest = 0;
        for (const std::string& label : axis.labels) {
            widest = std::max(widest, label.size());
        }
        // Side by side, the labels need their width and a gap; stacked, their height does.
        if (!horizontal || widest * kCharWidth + 12 <= step / span * length) {
            break;
        }
        step = niceStepAtLeast(step * 1.5);
    }
    return axis;
}

struct Extent {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    void add(double v) {
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    void add(const std::vector<double>& values) {
        for (double v : values) {
            add(v);
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Plots

// Coordinates are written in tenths of a pixel: finer adds bytes and nothing visible.
using Tenths = long long;

void appendTenths(std::string& out, Tenths t) {
    if (t < 0) {
        out += '-';
        t = -t;
    }
    out += std::to_string(t / 10);
    if (t % 10 != 0) {
        out += '.';
        out += static_cast<char>('0' + t % 10);
    }
}

void appendCoordinate(std::string& out, double pixels) { appendTenths(out, std::llround(pixels * 10)); }

std::string coordinate(double pixels) {
    std::string out;
    appendCoordinate(out, pixels);
    return out;
}

struct PlotStyle {
    double dotRadius = 3.2;
    double lineWidth = 2;
    size_t maxLabelChars = 60;
};

class Plot {
public:
    Plot(double plotWidth, double plotHeight, Axis x, Axis y, std::string_view xLabel, std::string_view yLabel,
         PlotStyle style)
        : x_(std::move(x)),
          y_(std::move(y)),
          width_(plotWidth),
          height_(plotHeight),
          style_(style),
          xLabel_(xLabel),
          yLabel_(yLabel) {
        size_t widest = 1;
        for (const std::string& label : y_.labels) {
            widest = std::max(widest, label.size());
        }
        left_ = 22 + 8 + widest * kCharWidth;  // the rotated axis title, a gap, the values
        const double lastHalf = x_.labels.empty() ? 0 : x_.labels.back().size() * kCharWidth / 2;
        right_ = std::max(14.0, lastHalf + 4);
        top_ = 10;
        bottom_ = 42;
    }

    double px(double v) const { return left_ + (v - x_.lo) / (x_.hi - x_.lo) * width_; }
    double py(double v) const { return top_ + height_ - (v - y_.lo) / (y_.hi - y_.lo) * height_; }

    // A dashed guide between two points in data units; the callers put its ends on the axis
    // limits, so it spans the frame and needs no clipping.
    void referenceLine(double x1, double y1, double x2, double y2) {
        body_ += "<path class=\"ref\" d=\"M";
        appendCoordinate(body_, px(x1));
        body_ += ' ';
        appendCoordinate(body_, py(y1));
        body_ += 'L';
        appendCoordinate(body_, px(x2));
        body_ += ' ';
        appendCoordinate(body_, py(y2));
        body_ += "\"/>";
    }

    void dots(const std::vector<double>& xs, const std::vector<double>& ys) {
        const size_t n = std::min(xs.size(), ys.size());
        std::vector<std::pair<double, double>> points;  // in pixels from the plot's corner
        points.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) {
                continue;
            }
            const double cx = px(xs[i]) - left_, cy = py(ys[i]) - top_;
            // Beyond the frame only when clamped to kLargest; such a dot cannot be placed.
            if (!(cx >= -1 && cx <= width_ + 1 && cy >= -1 && cy <= height_ + 1)) {
                continue;
            }
            points.emplace_back(cx, cy);
        }
        if (points.size() <= kSeparateDots) {
            // Separate translucent circles: where samples pile up the colour deepens.
            body_ += "<g class=\"pt\">";
            const std::string radius = coordinate(style_.dotRadius);
            for (const auto& [cx, cy] : points) {
                body_ += "<circle cx=\"";
                appendCoordinate(body_, left_ + cx);
                body_ += "\" cy=\"";
                appendCoordinate(body_, top_ + cy);
                body_ += "\" r=\"" + radius + "\"/>";
            }
            body_ += "</g>";
            return;
        }
        manyDots(points);
    }

    // Thousands of samples: circles would take megabytes and merge into one flat blot. Dots
    // snap to a grid finer than a dot, so a cell holds one dot however many samples fall in
    // it, and each dot is a zero-length segment with round caps in a path, written as a move
    // in whole cells from the one before: a few bytes a dot. The shade of a dot tells how many
    // samples lie around it, on a log scale up to the densest spot, with one path per shade.
    void manyDots(const std::vector<std::pair<double, double>>& points) {
        const double diameter = style_.dotRadius * 1.2;
        const double cell = diameter * 0.6;
        const auto columns = static_cast<long long>(width_ / cell) + 2;
        const auto rows = static_cast<long long>(height_ / cell) + 2;
        std::vector<std::pair<long long, long long>> cells;
        cells.reserve(points.size());
        // Samples per cell, summed over every rectangle from the corner: the count in any
        // window is then four look-ups.
        const auto at = [&](long long column, long long row) {
            return static_cast<size_t>(row * (columns + 1) + column);
        };
        std::vector<int> sums(static_cast<size_t>((columns + 1) * (rows + 1)), 0);
        for (const auto& [x, y] : points) {
            const long long column = std::clamp(std::llround(x / cell), 0LL, columns - 1);
            const long long row = std::clamp(std::llround(y / cell), 0LL, rows - 1);
            cells.emplace_back(column, row);
            ++sums[at(column + 1, row + 1)];
        }
        for (long long row = 1; row <= rows; ++row) {
            for (long long column = 1; column <= columns; ++column) {
                sums[at(column, row)] +=
                    sums[at(column - 1, row)] + sums[at(column, row - 1)] - sums[at(column - 1, row - 1)];
            }
        }
        // "Around" a dot is a window some four dots wide; a square of bins instead shows as
        // a checkerboard.
        constexpr long long kReach = 3;
        std::vector<int> density(cells.size());
        int densest = 1;
        for (size_t i = 0; i < cells.size(); ++i) {
            const long long c0 = std::max(0LL, cells[i].first - kReach);
            const long long c1 = std::min(columns, cells[i].first + kReach + 1);
            const long long r0 = std::max(0LL, cells[i].second - kReach);
            const long long r1 = std::min(rows, cells[i].second + kReach + 1);
            density[i] = sums[at(c1, r1)] - sums[at(c0, r1)] - sums[at(c1, r0)] + sums[at(c0, r0)];
            densest = std::max(densest, density[i]);
        }
        constexpr int kShades = 4;
        static const char* const opacity[kShades] = {".25", ".42", ".62", ".85"};
        std::vector<std::pair<long long, long long>> byShade[kShades];
        for (size_t i = 0; i < cells.size(); ++i) {
            const double share = densest <= 1 ? 1 : std::log(density[i]) / std::log(densest);
            const int shade = std::min(kShades - 1, static_cast<int>(kShades * share));
            byShade[shade].push_back(cells[i]);
        }
        body_ += "<g class=\"pts\" transform=\"translate(" + coordinate(left_) + ' ' + coordinate(top_) + ") scale(" +
                 toChars(cell, std::chars_format::fixed, 3) + ")\" stroke-width=\"" +
                 toChars(diameter / cell, std::chars_format::fixed, 3) + "\">";
        for (int shade = 0; shade < kShades; ++shade) {
            auto& dots = byShade[shade];
            if (dots.empty()) {
                continue;
            }
            // Column by column, so most moves are a short step down or up the same column.
            std::sort(dots.begin(), dots.end());
            dots.erase(std::unique(dots.begin(), dots.end()), dots.end());
            body_ += "<path stroke-opacity=\"";
            body_ += opacity[shade];
            body_ += "\" d=\"";
            long long lastColumn = 0, lastRow = 0;
            for (const auto& [column, row] : dots) {
                body_ += 'm';
                body_ += std::to_string(column - lastColumn);
                const long long down = row - lastRow;
                if (down >= 0) body_ += ' ';
                body_ += std::to_string(down);
                body_ += "h0";
                lastColumn = column;
                lastRow = row;
            }
            body_ += "\"/>";
        }
        body_ += "</g>";
    }

    // A polyline through the finite points; a non-finite value leaves a gap.
    void curve(const std::vector<double>& xs, const std::vector<double>& ys) {
        const size_t n = std::min(xs.size(), ys.size());
        std::string d;
        size_t i = 0;
        while (i < n) {
            size_t end = i;
            while (end < n && std::isfinite(xs[end]) && std::isfinite(ys[end])) {
                ++end;
            }
            // A run of one point draws nothing.
            for (size_t k = i; end - i >= 2 && k < end; ++k) {
                d += k == i ? "M" : k == i + 1 ? "L" : " ";
                appendCoordinate(d, px(xs[k]));
                d += ' ';
                appendCoordinate(d, py(ys[k]));
            }
            i = end + 1;
        }
        if (!d.empty()) {
            // A white edge keeps the curve visible over thousands of dots.
            body_ += "<path class=\"halo\" stroke-width=\"" + coordinate(style_.lineWidth + 3) + "\" d=\"" + d + "\"/>";
            body_ += "<path class=\"cv\" stroke-width=\"" + coordinate(style_.lineWidth) + "\" d=\"" + d + "\"/>";
        }
    }

    void message(std::string_view text) {
        body_ += "<text class=\"none\" x=\"" + coordinate(left_ + width_ / 2) + "\" y=\"" +
                 coordinate(top_ + height_ / 2) + "\" text-anchor=\"middle\">" + html(text) + "</text>";
    }

    // The whole <svg> element, with `label` for screen readers.
    std::string finish(std::string_view label) const {
        const double totalWidth = left_ + width_ + right_;
        const double totalHeight = top_ + height_ + bottom_;
        const double bottomEdge = top_ + height_;
        std::string svg = "<svg class=\"plot\" width=\"" + coordinate(totalWidth) + "\" height=\"" +
                          coordinate(totalHeight) + "\" viewBox=\"0 0 " + coordinate(totalWidth) + ' ' +
                          coordinate(totalHeight) + "\" role=\"img\" aria-label=\"" + html(label) + "\">";
        // Grid lines at the ticks, under everything else.
        svg += "<path class=\"g\" d=\"";
        for (double t : x_.ticks) {
            svg += 'M' + coordinate(px(t)) + ' ' + coordinate(top_) + 'V' + coordinate(bottomEdge);
        }
        for (double t : y_.ticks) {
            svg += 'M' + coordinate(left_) + ' ' + coordinate(py(t)) + 'H' + coordinate(left_ + width_);
        }
        svg += "\"/>";
        svg += body_;
        svg += "<rect class=\"fr\" x=\"" + coordinate(left_) + "\" y=\"" + coordinate(top_) + "\" width=\"" +
               coordinate(width_) + "\" height=\"" + coordinate(height_) + "\"/>";
        // Tick marks and their values.
        svg += "<path class=\"fr\" d=\"";
        for (double t : x_.ticks) {
            svg += 'M' + coordinate(px(t)) + ' ' + coordinate(bottomEdge) + "v4";
        }
        for (double t : y_.ticks) {
            svg += 'M' + coordinate(left_) + ' ' + coordinate(py(t)) + "h-4";
        }
        svg += "\"/>";
        svg += "<g class=\"tk\" text-anchor=\"middle\">";
        for (size_t i = 0; i < x_.ticks.size(); ++i) {
            svg += "<text x=\"" + coordinate(px(x_.ticks[i])) + "\" y=\"" + coordinate(bottomEdge + 16) + "\">" +
                   x_.labels[i] + "</text>";
        }
        svg += "</g><g class=\"tk\" text-anchor=\"end\">";
        for (size_t i = 0; i < y_.ticks.size(); ++i) {
            svg += "<text x=\"" + coordinate(left_ - 7) + "\" y=\"" + coordinate(py(y_.ticks[i]) + 4) + "\">" +
                   y_.labels[i] + "</text>";
        }
        svg += "</g>";
        // Axis titles; a name too long for its axis is cut, the full one is in a tooltip.
        const size_t xChars = std::min(style_.maxLabelChars, static_cast<size_t>(width_ / 6.8));
        const size_t yChars = std::min(style_.maxLabelChars, static_cast<size_t>(height_ / 6.8));
        svg += "<text class=\"lb\" text-anchor=\"middle\" x=\"" + coordinate(left_ + width_ / 2) + "\" y=\"" +
               coordinate(bottomEdge + 35) + "\"><title>" + html(xLabel_) + "</title>" +
               html(shortened(xLabel_, xChars)) + "</text>";
        svg += "<text class=\"lb\" text-anchor=\"middle\" transform=\"rotate(-90)\" x=\"" +
               coordinate(-(top_ + height_ / 2)) + "\" y=\"14\"><title>" + html(yLabel_) + "</title>" +
               html(shortened(yLabel_, yChars)) + "</text>";
        svg += "</svg>";
        return svg;
    }

private:
    static constexpr size_t kSeparateDots = 1500;

    Axis x_, y_;
    double width_, height_;
    PlotStyle style_;
    std::string xLabel_, yLabel_;
    double left_ = 0, right_ = 0, top_ = 0, bottom_ = 0;
    std::string body_;
};

// ---------------------------------------------------------------------------------------------
// The page

const char* const kStyle = R"(
:root{--ink:#1d2430;--muted:#5b6472;--line:#d9dee6;--soft:#f4f6f9;--dot:#2f6db5;--curve:#c8551b}
*{box-sizing:border-box}
html{-webkit-print-color-adjust:exact;print-color-adjust:exact}
body{margin:0;padding:28px 32px 40px;color:var(--ink);background:#fff;
 font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif}
main{max-width:1180px;margin:0 auto}
h1{font-size:22px;font-weight:600;margin:0 0 14px}
h1 .tool{color:var(--muted);font-weight:400}
h2{font-size:18px;font-weight:600;margin:34px 0 10px;padding-bottom:5px;
 border-bottom:1px solid var(--line)}
h3{font-size:15px;font-weight:600;margin:22px 0 2px}
h1,h2,h3,p,figcaption{overflow-wrap:anywhere}
code,pre{font-family:ui-monospace,"SF Mono",Menlo,Consolas,"DejaVu Sans Mono",monospace;
 font-size:12.5px}
.facts{display:grid;grid-template-columns:max-content 1fr;gap:4px 18px;margin:0;padding:14px 18px;
 background:var(--soft);border:1px solid var(--line);border-radius:6px}
.facts dt{color:var(--muted)}
.facts dd{margin:0;overflow-wrap:anywhere}
.opt{display:inline-block;margin:0 6px 2px 0;padding:0 6px;background:#fff;
 border:1px solid var(--line);border-radius:4px}
pre{margin:0;padding:12px 16px;background:var(--soft);border:1px solid var(--line);
 border-radius:6px;
 white-space:pre-wrap;overflow-wrap:anywhere}
table.metrics{border-collapse:collapse;font-variant-numeric:tabular-nums;margin:4px 0 8px}
.metrics th,.metrics td{padding:5px 12px;border-bottom:1px solid var(--line);text-align:right;
 white-space:nowrap}
.metrics th{font-weight:600;background:var(--soft)}
.metrics tr.chosen td{font-weight:600}
.metrics thead tr:first-child th{border-bottom:none;text-align:center}
.metrics .name{text-align:left;white-space:normal}
.metrics .name div{min-width:7em;max-width:260px;overflow-wrap:anywhere}
.wide{overflow-x:auto}
.metrics .sep{border-left:1px solid var(--line)}
.metrics .na{color:var(--muted)}
.metrics .key{font-weight:600}
.hint{color:var(--muted);font-size:13px;margin:6px 0 0}
.build{margin:0 0 8px}
.badge{display:inline-block;padding:1px 9px;border-radius:10px;font-size:12.5px;font-weight:600;
 margin-right:8px}
.ok{background:#e3f1e5;color:#22662c}
.warn{background:#fbf0d3;color:#7a5200}
.bad{background:#fbe4e1;color:#a3281d}
.message{margin:0 0 10px;font-size:12px;padding:8px 12px}
.pair{display:flex;flex-wrap:wrap;gap:18px 28px;align-items:flex-start;margin-top:10px}
.slices{display:flex;flex-wrap:wrap;gap:10px 14px;margin-top:10px}
figure{margin:0;break-inside:avoid}
figcaption{font-weight:600;font-size:13.5px;margin:0 0 4px}
figcaption .sub{display:block;font-weight:400;color:var(--muted);font-size:12.5px}
.legend{color:var(--muted);font-size:12.5px;margin:2px 0 0}
.sw{display:inline-block;vertical-align:middle;margin:0 5px 0 10px}
.sw.d{width:8px;height:8px;border-radius:50%;background:var(--dot);opacity:.75}
.sw.l{width:18px;border-top:2px solid var(--curve)}
.sw.r{width:18px;border-top:1.5px dashed #8a94a3}
svg.plot{display:block;max-width:100%;height:auto;
 font:11px system-ui,-apple-system,"Segoe UI",Roboto,Arial,sans-serif}
svg .g{fill:none;stroke:#e8ebf0;stroke-width:1}
svg .fr{fill:none;stroke:#98a1ad;stroke-width:1}
svg .tk{fill:#4b5563}
svg .lb{fill:var(--ink);font-size:12px}
svg .ref{fill:none;stroke:#8a94a3;stroke-width:1.3;stroke-dasharray:5 4}
svg .pt{fill:var(--dot);fill-opacity:.5;stroke:#1e4f8c;stroke-opacity:.75;stroke-width:.6}
svg .pts{fill:none;stroke:var(--dot);stroke-linecap:round}
svg .halo{fill:none;stroke:#fff;stroke-opacity:.85;stroke-linejoin:round;stroke-linecap:round}
svg .cv{fill:none;stroke:var(--curve);stroke-linejoin:round;stroke-linecap:round}
svg .none{fill:var(--muted);font-size:13px}
footer{margin-top:40px;color:var(--muted);font-size:12px}
@media print{body{padding:0}h2{break-after:avoid}section.output{break-before:page}
 .wide{overflow:visible}.metrics{font-size:12px}.metrics th,.metrics td{padding:4px 6px}
 .pair{gap:12px 14px}.pair figure:first-child{width:300px}.pair figure+figure{width:420px}
 .pair svg.plot{width:100%}h3,.hint{break-after:avoid}
 .slices svg{width:228px}footer{break-before:avoid}}
)";

std::string badgeClass(std::string_view status) {
    if (status.rfind("built", 0) != 0) {
        return "bad";
    }
    return status.find("warn") == std::string_view::npos ? "ok" : "warn";
}

// The measured values next to each other in one row of the metrics table.
void appendMetricCells(std::string& out, const Metrics& m, bool firstSeparated) {
    const std::string cells[] = {displayNumber(m.rmse), displayNumber(m.mae), displayNumber(m.maxAbs),
                                 displayFraction(m.r2)};
    for (size_t i = 0; i < 4; ++i) {
        out += "<td";
        if (i == 0 && firstSeparated) {
            out += " class=\"sep\"";
        }
        if (i == 3) {
            out += " class=\"key\"";
        }
        out += '>' + cells[i] + "</td>";
    }
}

void appendHeader(std::string& out, const ReportData& data) {
    out += "<header><h1><span class=\"tool\">" + html(data.tool) + " report</span> ";
    out += html(data.dataFile.empty() ? "(no data file)" : data.dataFile) + "</h1>";
    out += "<dl class=\"facts\">";
    const auto fact = [&](std::string_view name, const std::string& valueHtml) {
        out += "<dt>";
        out += name;
        out += "</dt><dd>" + valueHtml + "</dd>";
    };
    fact("Data", html(data.dataFile));
    fact("Method", html(data.method));
    std::string options;
    for (const auto& [name, value] : data.options) {
        options += "<code class=\"opt\">" + html(name) + '=' + html(value) + "</code>";
    }
    fact("Options", options.empty() ? "defaults" : options);
    fact("Points", displayCount(data.points));
    std::string inputs = displayCount(data.inputs.size());
    for (size_t i = 0; i < data.inputs.size(); ++i) {
        inputs += (i == 0 ? ": " : ", ") + html(data.inputs[i]);
    }
    fact("Inputs", inputs);
    std::string outputs = displayCount(data.outputs.size());
    for (size_t i = 0; i < data.outputs.size(); ++i) {
        outputs += (i == 0 ? ": " : ", ") + html(data.outputs[i].name);
    }
    fact("Outputs", outputs);
    fact("Fit time", displayDuration(data.seconds));
    out += "</dl></header>";
}

void appendMetricsTable(std::string& out, const ReportData& data) {
    out += "<section><h2>Quality of fit</h2>";
    if (data.outputs.empty()) {
        out += "<p class=\"hint\">No outputs were fitted.</p></section>";
        return;
    }
    out +=
        "<div class=\"wide\"><table class=\"metrics\"><thead><tr><th></th><th></th>"
        "<th colspan=\"4\" class=\"sep\">Training fit</th>"
        "<th colspan=\"5\" class=\"sep\">Cross-validation</th></tr>"
        "<tr><th class=\"name\">Output</th><th>Points</th>"
        "<th class=\"sep\">RMSE</th><th>MAE</th><th>Max |error|</th><th>R\xC2\xB2</th>"
        "<th class=\"sep\">Folds</th><th>RMSE</th><th>MAE</th><th>Max |error|</th>"
        "<th>Q\xC2\xB2</th></tr></thead><tbody>";
    for (const OutputReport& o : data.outputs) {
        out += "<tr><td class=\"name\"><div>" + html(o.name) + "</div></td><td>" + displayCount(o.training.count) +
               "</td>";
        appendMetricCells(out, o.training, true);
        if (o.hasCrossValidation) {
            out += "<td class=\"sep\">" + html(o.cvLabel) + "</td>";
            appendMetricCells(out, o.cv, false);
        } else {
            out += "<td class=\"sep na\" colspan=\"5\" style=\"text-align:center\">not run</td>";
        }
        out += "</tr>";
    }
    out += "</tbody></table></div>";
    out +=
        "<p class=\"hint\">Errors are actual \xE2\x88\x92 predicted, in the output's units. "
        "The training fit predicts the points the model was built on, which flatters "
        "interpolating methods; in cross-validation every point is predicted by a model "
        "built without its fold, and Q\xC2\xB2 is the R\xC2\xB2 of those predictions. "
        "n/a: cannot be computed; an output that does not vary has no R\xC2\xB2, and a "
        "prediction that failed spoils every measure it enters.</p></section>";
}

void appendLeaderboardJson(std::string& s, const std::vector<LeaderboardRow>& rows) {
    if (rows.empty()) {
        return;
    }
    s += ",\n     \"leaderboard\": [";
    for (size_t i = 0; i < rows.size(); ++i) {
        const LeaderboardRow& row = rows[i];
        s += i == 0 ? "\n       {\"method\": " : ",\n       {\"method\": ";
        appendJsonString(s, row.method);
        s += ", \"options\": ";
        appendJsonString(s, row.options);
        s += ", \"cvRmse\": " + (row.scored ? jsonNumber(row.rmse) : std::string("null"));
        s += ", \"q2\": " + (row.scored ? jsonNumber(row.q2) : std::string("null"));
        s += ", \"seconds\": " + jsonNumber(row.seconds) + ", \"note\": ";
        appendJsonString(s, row.note);
        s += std::string(", \"chosen\": ") + (row.chosen ? "true" : "false") + "}";
    }
    s += "]";
}

// The methods the automatic choice tried, best first, the chosen one marked.
void appendLeaderboard(std::string& out, const OutputReport& o) {
    if (o.leaderboard.empty()) {
        return;
    }
    out +=
        "<h3>Methods tried</h3><div class=\"wide\"><table class=\"metrics\"><thead><tr>"
        "<th class=\"name\">Method</th><th class=\"name\">Options</th><th>RMSE</th><th>Q\xC2\xB2</th>"
        "<th>Time</th><th class=\"name\">Note</th></tr></thead><tbody>";
    for (const LeaderboardRow& row : o.leaderboard) {
        out += std::string("<tr") + (row.chosen ? " class=\"chosen\"" : "") + "><td class=\"name\"><div>" +
               html(row.method) + "</div></td><td class=\"name\"><div>" + html(shortened(row.options, 60)) +
               "</div></td>";
        out += "<td>" + (row.scored ? displayNumber(row.rmse) : std::string("n/a")) + "</td>";
        out += "<td class=\"key\">" + (row.scored ? displayFraction(row.q2) : std::string("n/a")) + "</td>";
        out += "<td>" + displayDuration(row.seconds) + "</td>";
        out += "<td class=\"name\"><div>" + html(row.chosen ? std::string("chosen") : row.note) + "</div></td></tr>";
    }
    out += "</tbody></table></div>";
    out += "<p class=\"hint\">Every method that suits the samples, scored by " + html(o.cvLabel) +
           " cross-validation; the one of the lowest RMSE was fitted to every sample and saved.</p>";
}

// Plot areas in pixels. The two plots of an output share a row of the page, the slices four
// to a row.
constexpr double kPairHeight = 340;
constexpr double kResidualWidth = 500;
constexpr double kSliceWidth = 214, kSliceHeight = 150;

void appendOutput(std::string& out, const OutputReport& o) {
    out += "<section class=\"output\"><h2>" + html(o.name) + "</h2>";
    out += "<p class=\"build\"><span class=\"badge " + badgeClass(o.buildStatus) + "\">" +
           html(o.buildStatus.empty() ? "status unknown" : o.buildStatus) + "</span>";
    if (!o.statusFile.empty()) {
        out += "model saved to <code>" + html(o.statusFile) + "</code>";
    }
    out += "</p>";
    if (!o.buildMessage.empty()) {
        out += "<pre class=\"message\">" + html(o.buildMessage) + "</pre>";
    }
    appendLeaderboard(out, o);
    if (!o.parameters.empty()) {
        // Every digit a double holds: the values may be copied as the start of another fit.
        out += "<p class=\"parameters\">fitted parameters:";
        for (const auto& [name, value] : o.parameters)
            out += " <code>" + html(name) + " = " + jsonNumber(value) + "</code>";
        out += "</p>";
    }

    const bool cv = o.hasCrossValidation && o.cvPredicted.size() == o.actual.size();
    const std::vector<double>& predicted = cv ? o.cvPredicted : o.trainingFit;
    const size_t n = std::min(predicted.size(), o.actual.size());
    const auto count = static_cast<std::ptrdiff_t>(n);
    std::vector<double> actual(o.actual.begin(), o.actual.begin() + count);
    std::vector<double> fitted(predicted.begin(), predicted.begin() + count);
    std::vector<double> residuals(n);
    for (size_t i = 0; i < n; ++i) {
        residuals[i] = actual[i] - fitted[i];
    }
    const std::string kind = cv ? "Cross-validated prediction" : "Training fit";
    const std::string predictedLabel =
        (cv ? "predicted (" + o.cvLabel + ")" : std::string("training fit")) + " of " + o.name;
    const Metrics& shown = cv ? o.cv : o.training;

    out += "<div class=\"pair\">";
    {
        // Equal scales: the distance of a dot from the diagonal is its error on either axis.
        Extent both;
        both.add(actual);
        both.add(fitted);
        const Axis axis = makeAxis(both.lo, both.hi, kPairHeight, true);
        Plot plot(kPairHeight, kPairHeight, axis, axis, "actual " + o.name, predictedLabel, {});
        if (n > 0) {
            plot.referenceLine(axis.lo, axis.lo, axis.hi, axis.hi);
        }
        plot.dots(actual, fitted);
        if (n == 0) {
            plot.message("no predictions");
        }
        out += "<figure><figcaption>" + html(kind) + " vs actual";
        out += "<span class=\"sub\">";
        out +=
            cv ? html(o.cvLabel) + ", Q\xC2\xB2 = " + displayFraction(shown.r2)
               : "not cross-validated: the model predicting its own samples, R\xC2\xB2 = " + displayFraction(shown.r2);
        out += "</span></figcaption>" + plot.finish(kind + " against actual values of " + o.name);
        out +=
            "<p class=\"legend\"><span class=\"sw d\"></span>sample<span class=\"sw r\">"
            "</span>y = x, a perfect prediction</p></figure>";
    }
    {
        Extent xs, ys;
        xs.add(fitted);
        ys.add(residuals);
        // Symmetric about zero, so a bias shows as an imbalance.
        const double reach = ys.lo <= ys.hi ? std::max(std::fabs(ys.lo), std::fabs(ys.hi)) : 1;
        const Axis x = makeAxis(xs.lo, xs.hi, kResidualWidth, true);
        Plot plot(kResidualWidth, kPairHeight, x, makeAxis(-reach, reach, kPairHeight, false), predictedLabel,
                  "actual \xE2\x88\x92 predicted", {});
        if (n > 0) {
            plot.referenceLine(x.lo, 0, x.hi, 0);
        }
        plot.dots(fitted, residuals);
        if (n == 0) {
            plot.message("no predictions");
        }
        out += "<figure><figcaption>Residuals<span class=\"sub\">" +
               std::string(cv ? "cross-validated" : "training fit") + ", RMSE = " + displayNumber(shown.rmse) +
               ", max |error| = " + displayNumber(shown.maxAbs) + "</span></figcaption>" +
               plot.finish("Residuals of " + o.name);
        out +=
            "<p class=\"legend\"><span class=\"sw d\"></span>sample<span class=\"sw r\">"
            "</span>zero error</p></figure>";
    }
    out += "</div>";

    if (!o.slices.empty()) {
        out +=
            "<h3>Main effects</h3><p class=\"hint\">The model along each input with the other "
            "inputs at their median (<span class=\"sw l\" style=\"margin-left:2px\"></span>), "
            "and every sample at its value of that input (<span class=\"sw d\" "
            "style=\"margin-left:2px\"></span>). One output scale for all, so the inputs "
            "compare.</p>";
        Extent outputs;
        for (const Slice& s : o.slices) {
            outputs.add(s.y);
            outputs.add(s.sampleY);
        }
        const Axis y = makeAxis(outputs.lo, outputs.hi, kSliceHeight, false);
        PlotStyle style;
        style.dotRadius = 2.3;
        style.lineWidth = 2.2;
        style.maxLabelChars = 40;
        out += "<div class=\"slices\">";
        for (const Slice& s : o.slices) {
            Extent inputs;
            inputs.add(s.x);
            inputs.add(s.sampleX);
            Plot plot(kSliceWidth, kSliceHeight, makeAxis(inputs.lo, inputs.hi, kSliceWidth, true), y, s.input, o.name,
                      style);
            plot.dots(s.sampleX, s.sampleY);
            plot.curve(s.x, s.y);
            out += "<figure>" + plot.finish(o.name + " along " + s.input) + "</figure>";
        }
        out += "</div>";
    }
    out += "</section>";
}

}  // namespace

void writeMetricsJson(std::ostream& out, const ReportData& data) {
    std::string s = "{\n  \"tool\": ";
    appendJsonString(s, data.tool);
    s += ",\n  \"data\": ";
    appendJsonString(s, data.dataFile);
    s += ",\n  \"method\": ";
    appendJsonString(s, data.method);
    s += ",\n  \"options\": {";
    for (size_t i = 0; i < data.options.size(); ++i) {
        s += i == 0 ? "" : ", ";
        appendJsonString(s, data.options[i].first);
        s += ": ";
        appendJsonString(s, data.options[i].second);
    }
    s += "},\n  \"points\": " + std::to_string(data.points);
    s += ",\n  \"inputs\": [";
    for (size_t i = 0; i < data.inputs.size(); ++i) {
        s += i == 0 ? "" : ", ";
        appendJsonString(s, data.inputs[i]);
    }
    s += "],\n  \"seconds\": " + jsonNumber(data.seconds);
    s += ",\n  \"outputs\": [";
    for (size_t i = 0; i < data.outputs.size(); ++i) {
        const OutputReport& o = data.outputs[i];
        s += i == 0 ? "\n    {" : ",\n    {";
        s += "\"name\": ";
        appendJsonString(s, o.name);
        s += ",\n     \"statusFile\": ";
        appendJsonString(s, o.statusFile);
        s += ",\n     \"buildStatus\": ";
        appendJsonString(s, o.buildStatus);
        s += ",\n     \"buildMessage\": ";
        appendJsonString(s, o.buildMessage);
        const Metrics& t = o.training;
        s += ",\n     \"training\": {\"count\": " + std::to_string(t.count) + ", \"rmse\": " + jsonNumber(t.rmse) +
             ", \"mae\": " + jsonNumber(t.mae) + ", \"maxAbs\": " + jsonNumber(t.maxAbs) +
             ", \"r2\": " + jsonNumber(t.r2) + "}";
        if (!o.parameters.empty()) {
            s += ",\n     \"parameters\": {";
            for (size_t k = 0; k < o.parameters.size(); ++k) {
                s += k == 0 ? "" : ", ";
                appendJsonString(s, o.parameters[k].first);
                s += ": " + jsonNumber(o.parameters[k].second);
            }
            s += "}";
        }
        s += ",\n     \"crossValidation\": ";
        if (o.hasCrossValidation) {
            const Metrics& c = o.cv;
            s += "{\"folds\": ";
            appendJsonString(s, o.cvLabel);
            s += ", \"count\": " + std::to_string(c.count) + ", \"rmse\": " + jsonNumber(c.rmse) +
                 ", \"mae\": " + jsonNumber(c.mae) + ", \"maxAbs\": " + jsonNumber(c.maxAbs) +
                 ", \"q2\": " + jsonNumber(c.r2) + "}";
        } else {
            s += "null";
        }
        appendLeaderboardJson(s, o.leaderboard);
        s += "}";
    }
    s += data.outputs.empty() ? "]\n}\n" : "\n  ]\n}\n";
    out << s;
}

void writeHtmlReport(std::ostream& out, const ReportData& data) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
    page += "<title>" + html(data.tool) + " report: " + html(data.dataFile) + "</title>";
    page += "<style>";
    page += kStyle;
    page += "</style></head><body><main>\n";
    appendHeader(page, data);
    page += "\n<section><h2>Model</h2><pre class=\"summary\">" +
            html(data.modelSummary.empty() ? "(no description)" : data.modelSummary) + "</pre></section>\n";
    appendMetricsTable(page, data);
    for (const OutputReport& o : data.outputs) {
        page += '\n';
        appendOutput(page, o);
    }
    page += "\n<footer>Written by " + html(data.tool) + ".</footer></main></body></html>\n";
    out << page;
}

}  // namespace fittool
