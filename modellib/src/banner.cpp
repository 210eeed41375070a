/*
 * Builds the text banner printed ahead of the tool's output: a frame of asterisks around the given
 * title and fixed lines describing what the tool does.
 */
#include <modellib/banner.h>

#include <initializer_list>

namespace modellib {

std::string bannerText(const char* title) {
    constexpr size_t kWidth = 67;
    const std::string edge(kWidth, '*');
    std::string box = edge + "\n";
    for (const char* line : {
             "",
             title,
             "Loads a response surface status file and evaluates the model",
             "it describes stand-alone, at the points of a text file, or",
             "prints a summary of the model.",
             "",
             "Provided as is, without warranty of any kind. The results are",
             "only as good as the samples the model was fitted on.",
             "",
         }) {
        std::string inner = std::string("* ") + line;
        // Pads or cuts every line to 66 characters so the closing '*' lands in column 67; a title
        // longer than 64 characters is cut off.
        inner.resize(kWidth - 1, ' ');
        box += inner + "*\n";
    }
    return box + edge + "\n";
}

}  // namespace modellib
