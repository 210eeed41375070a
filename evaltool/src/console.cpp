/*
 * Holds the fixed console texts that console.h declares and two helpers that print them; run in
 * app.cpp selects among them, sending each through say or, for the banner, straight to the stream,
 * then flushing. The usage text and the leading-newline error messages depend on say for their
 * final line break.
 */
#include "console.h"

#include <modellib/banner.h>

namespace evaltool {

// Printed by run for a help switch and when no arguments follow the program name; it ends without
// a line break, which say supplies.
const char* const kUsageText =
    "  USAGE: \n\n    evaltool rss=_rss_file_ [inp=_input_file_] \n             [log=_logging_file_] "
    "[out=_output_file_]\n\n    evaltool version \n\n  being:\n    - rss=... => name of the Response "
    "Surface Status file to  be \n                 used for evaluation\n    - log=... => optional name "
    "for the output logging  files. If \n                 none is provided, the logging  messages will "
    "be \n                 redirected to the standard console\n    - inp=... => name of the file with "
    "the values  at which  the \n                 response surface should be evaluated\n    - out=... "
    "=> name of the output file into which results from \n                 the evaluation will be "
    "saved to\n    - version => display the current version of the tool \n\n Additional Notes:\n    - "
    "if  'inp='  parameter is omitted, the  tool  explores  the \n      status file and prints out a "
    "short summary of the response \n      surface.\n    - if 'version' parameter  is used,  then the "
    "tool will print \n      information about version and linked libraries and then it \n      it will "
    "exit.";

// run joins this with kExiting into one say call, so both lines come out as a single message.
const char* const kNotEnoughParameters = "\nNot enought input parameters to start the Ostra Response Surface Tool. ";
const char* const kExiting = "\nExiting...";
const char* const kStartLine = "*** STARTING OSTRA RESPONSE SURFACE TOOL ***";
const char* const kDoneLine = "*** DONE. ELAPSED TIME IS ";
const char* const kMissingStatusFile = "\nERROR: Missing Response Surface Status file. Nothing to do. Exiting.";
const char* const kMissingInputFile = "\nERROR: Unable to locate input file. Nothing to do. Exiting.";
const char* const kLoadFailed = "\nERROR: Unable to load Response Surafce from file. Exiting.";

std::string bannerText() { return modellib::bannerText("OSTRA RESPONSE SURFACE STANDALONE EXECUTABLE"); }

// std::endl flushes each message, so console lines appear before the long evaluation that follows
// them.
void say(std::ostream& out, const std::string& text) { out << text << std::endl; }

}  // namespace evaltool
