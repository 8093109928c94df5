/*
 * Parses the batch command line into a BatchCommand without touching any file. Each argument is
 * either a path or an option looked up in kOptions, which says whether it takes a value; that
 * value comes after '=' or from the next argument. Options allowed once are tracked by local flags
 * or by fields that stay at their zero value until set. Any problem returns a UsageError with its
 * message at once, and --help or --version return as soon as they are reached. After the loop, an
 * output folder and at least one path are required. BatchUsage and BatchHelp return fixed text.
 */
#include "batch_options.h"

#include <algorithm>

namespace tl {

namespace {

// Upper bound for --jobs; the error message quotes it, so changing it changes the message too.
constexpr int kMaxJobs = 256;
// An office does not start with less; more than a petabyte is a typing error.
constexpr long long kLeastMemoryMb = 256;
// Upper bound shared by --memory-limit and --unpack-limit: 2^30 megabytes, that is 1,073,741,824.
constexpr long long kMostMegabytes = 1LL << 30;

// Flag takes no value; Value takes one, either inline after '=' or from the next argument.
enum class Kind { Flag, Value };

struct OptionInfo {
    const char* name;
    Kind kind;
};

// findOption consults this table only. A name missing here is refused as unknown even if the loop
// below handles it. "-h" is not listed because it is mapped to --help before the lookup.
const OptionInfo kOptions[] = {
    {"--out", Kind::Value},
    {"--columns", Kind::Flag},
    {"--contains", Kind::Flag},
    {"--ignore-case", Kind::Flag},
    {"--keyword", Kind::Value},
    {"--keywords", Kind::Value},
    {"--ext", Kind::Value},
    {"--jobs", Kind::Value},
    {"--dry-run", Kind::Flag},
    {"--report", Kind::Value},
    {"--help", Kind::Flag},
    {"--version", Kind::Flag},
    {"--verbose", Kind::Flag},
    {"--memory-limit", Kind::Value},
    {"--unpack-limit", Kind::Value},
    {"--in-place", Kind::Flag},
    {"--shard", Kind::Value},
    {"--engine", Kind::Value},
    {"--refuse-format-change", Kind::Flag},
};

// "K/N" with 1 <= K <= N, both plain whole numbers.
bool parseShard(const QString& text, int& shard, int& count) {
    // "2/8" splits into "2" and "8"; "2" or "1/2/3" give the wrong number of parts and fail.
    const QStringList parts = text.split(u'/');
    if (parts.size() != 2)
        return false;
    bool okK = false;
    bool okN = false;
    shard = parts[0].toInt(&okK);
    count = parts[1].toInt(&okN);
    // Only plain digits pass, whatever else toInt would also take, so "+2/8" or "2 /8" are refused
    // even if they convert.
    const auto digits = [](const QString& t) {
        return !t.isEmpty() && std::all_of(t.begin(), t.end(), [](QChar c) { return c.isDigit(); });
    };
    // "3/2" fails shard <= count and "0/4" fails shard >= 1; "1/1" passes and makes one shard of
    // everything.
    return okK && okN && digits(parts[0]) && digits(parts[1]) && count >= 1 && shard >= 1 && shard <= count;
}

// Linear search by exact, case-sensitive name. nullptr means unknown, which the caller turns into
// a usage error.
const OptionInfo* findOption(const QString& name) {
    for (const auto& o : kOptions)
        if (name == QLatin1String(o.name))
            return &o;
    return nullptr;
}

// The command in the result stays at its defaults; callers return this at once, so the first error
// ends parsing.
ParsedArguments usageError(const QString& text) {
    ParsedArguments r;
    r.action = ParsedArguments::Action::UsageError;
    r.error = text;
    return r;
}

} // namespace

// Walks the arguments once, left to right. Later options override earlier repeatable ones, and the
// checks for missing pieces wait until the end.
ParsedArguments ParseBatchArguments(const QStringList& arguments) {
    ParsedArguments result;
    BatchCommand& c = result.command;
    // These record options that may appear only once but whose field has no "unset" value. --out
    // uses outputGiven in the command, the memory limits use a nonzero field, and --shard uses
    // shardCount.
    bool extGiven = false;
    bool jobsGiven = false;
    bool reportGiven = false;
    bool engineGiven = false;
    bool optionsEnded = false;

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        // A lone "-" is a path like any other; "--" makes every later argument a path.
        if (optionsEnded || !arg.startsWith(u'-') || arg == QLatin1String("-")) {
            c.paths << arg;
            continue;
        }
        // "--" itself is not kept as a path; it only switches every later argument into `paths`.
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        QString name = arg;
        QString value;
        bool inlineValue = false;
        // Only long options split at '='. "--out=" gives an empty inline value, and "--=x" yields
        // the name "--", which is then unknown.
        if (arg.startsWith(QLatin1String("--"))) {
            const qsizetype eq = arg.indexOf(u'=');
            if (eq > 0) {
                name = arg.left(eq);
                value = arg.mid(eq + 1);
                inlineValue = true;
            }
        } else if (arg == QLatin1String("-h")) {
            name = QStringLiteral("--help");
        }
        const OptionInfo* option = findOption(name);
        if (!option)
            return usageError(QStringLiteral("unknown option '%1'").arg(name));
        // For example "--dry-run=yes" is refused, while "--dry-run yes" makes "yes" a path.
        if (option->kind == Kind::Flag && inlineValue)
            return usageError(QStringLiteral("option '%1' takes no value").arg(name));
        if (option->kind == Kind::Value && !inlineValue) {
            // The next argument is the value even when it begins with "-": a keyword may.
            if (i + 1 >= arguments.size())
                return usageError(QStringLiteral("option '%1' needs a value").arg(name));
            // The pre-increment consumes the value, so the loop does not see it again. "--keyword
            // -5" gives the keyword "-5" rather than an unknown option.
            value = arguments.at(++i);
        }

        // Reached only after the name and value were checked. Arguments after it are never
        // examined: "--help --bogus" shows help, but "--bogus --help" is a usage error.
        if (name == QLatin1String("--help")) {
            result.action = ParsedArguments::Action::Help;
            return result;
        }
        if (name == QLatin1String("--version")) {
            result.action = ParsedArguments::Action::Version;
            return result;
        }
        // The check uses outputGiven, not emptiness, so "--out=" counts as given and a second
        // --out after it is still refused.
        if (name == QLatin1String("--out")) {
            if (c.outputGiven)
                return usageError(QStringLiteral("option '--out' given more than once"));
            c.outputGiven = true;
            c.outputFolder = value;
        } else if (name == QLatin1String("--columns")) {
            c.mode = DeleteMode::Columns;
        } else if (name == QLatin1String("--contains")) {
            // 1 is the "containing" rule and 0 the whole-cell default; repeating --contains
            // changes nothing.
            c.matchRule = 1;
        } else if (name == QLatin1String("--ignore-case")) {
            c.ignoreCase = true;
        } else if (name == QLatin1String("--keyword")) {
            // An empty keyword is accepted here. Keywords and keyword files share one list, so
            // their command-line order is kept.
            c.keywords << KeywordSource{false, value};
        } else if (name == QLatin1String("--keywords")) {
            // Unlike --keyword, an empty file name is refused.
            if (value.isEmpty())
                return usageError(QStringLiteral("option '--keywords' needs a file name"));
            c.keywords << KeywordSource{true, value};
        } else if (name == QLatin1String("--ext")) {
            if (extGiven)
                return usageError(QStringLiteral("option '--ext' given more than once"));
            extGiven = true;
            // ".xlsx" means what "xlsx" means: no file name ends in "..xlsx" on purpose.
            QString ext = value.startsWith(u'.') ? value.mid(1) : value;
            if (ext.isEmpty())
                return usageError(QStringLiteral("option '--ext' needs an extension such as xlsx or xl*"));
            if (ext.contains(u'/'))
                return usageError(QStringLiteral("option '--ext' cannot hold '/'"));
            c.extension = ext;
        } else if (name == QLatin1String("--jobs")) {
            if (jobsGiven)
                return usageError(QStringLiteral("option '--jobs' given more than once"));
            jobsGiven = true;
            bool ok = false;
            // "4" is accepted; "0", "257" and "four" are refused with the same message.
            const int n = value.toInt(&ok);
            if (!ok || n < 1 || n > kMaxJobs)
                return usageError(
                    QStringLiteral("option '--jobs' needs a whole number from 1 to %1").arg(kMaxJobs));
            c.jobs = n;
        } else if (name == QLatin1String("--verbose")) {
            c.verbose = true;
        } else if (name == QLatin1String("--memory-limit") || name == QLatin1String("--unpack-limit")) {
            const bool memory = name == QLatin1String("--memory-limit");
            // target refers to the field being set. Accepted values are at least 1, so a nonzero
            // field means the option came earlier.
            long long& target = memory ? c.memoryLimitMb : c.unpackLimitMb;
            if (target != 0)
                return usageError(QStringLiteral("option '%1' given more than once").arg(name));
            bool ok = false;
            const long long mb = value.toLongLong(&ok);
            // --memory-limit must be at least 256 MB and --unpack-limit at least 1.
            // "--memory-limit 128" is refused, while "--unpack-limit 128" is accepted.
            const long long least = memory ? kLeastMemoryMb : 1;
            if (!ok || mb < least || mb > kMostMegabytes)
                return usageError(QStringLiteral("option '%1' needs a number of megabytes from %2 to %3")
                                      .arg(name)
                                      .arg(least)
                                      .arg(kMostMegabytes));
            target = mb;
        } else if (name == QLatin1String("--in-place")) {
            c.inPlace = true;
        } else if (name == QLatin1String("--refuse-format-change")) {
            c.refuseFormatChange = true;
        } else if (name == QLatin1String("--shard")) {
            // shardCount becomes nonzero only through a successful parse, because a failed one
            // returns at once.
            if (c.shardCount > 0)
                return usageError(QStringLiteral("option '--shard' given more than once"));
            if (!parseShard(value, c.shard, c.shardCount))
                return usageError(
                    QStringLiteral("option '--shard' needs K/N, a shard K from 1 to N, such as 2/8"));
        } else if (name == QLatin1String("--dry-run")) {
            c.dryRun = true;
        } else if (name == QLatin1String("--engine")) {
            if (engineGiven)
                return usageError(QStringLiteral("option '--engine' given more than once"));
            // The comparison is exact and case-sensitive, so "Native" is refused.
            if (value != QLatin1String("auto") && value != QLatin1String("native") &&
                value != QLatin1String("office"))
                return usageError(QStringLiteral("option '--engine' needs auto, native or office"));
            engineGiven = true;
            c.engine = value;
        } else if (name == QLatin1String("--report")) {
            if (reportGiven)
                return usageError(QStringLiteral("option '--report' given more than once"));
            // "-" passes here because the value is taken whole from the next argument; only an
            // empty name is refused.
            if (value.isEmpty())
                return usageError(QStringLiteral("option '--report' needs a file name"));
            reportGiven = true;
            c.reportPath = value;
        }
    }

    // Checked after the loop, so --out and the paths may come in any order. --help and --version
    // returned earlier, so they need neither.
    if (!c.outputGiven)
        return usageError(QStringLiteral("the output folder is missing: give --out DIR"));
    if (c.paths.isEmpty())
        return usageError(QStringLiteral("no workbook or folder given"));
    // Run is set only after every check passed; the default action is UsageError.
    result.action = ParsedArguments::Action::Run;
    return result;
}

// Fixed text that is not built from kOptions, so a new option must be added here by hand.
QString BatchUsage() {
    return QStringLiteral(
        "Usage: tamberline-batch --out DIR [--columns] [--contains] [--ignore-case]\n"
        "                        [--keyword TEXT]... [--keywords FILE]... [--ext EXT] [--jobs N]\n"
        "                        [--dry-run] [--report FILE] [--verbose] [--memory-limit MB]\n"
        "                        [--unpack-limit MB] [--in-place] [--shard K/N]\n"
        "                        [--engine auto|native|office] [--refuse-format-change] PATH...\n");
}

// The synopsis followed by the full description, which is also written by hand and must be kept in
// step with the parser.
QString BatchHelp() {
    return BatchUsage() +
           QStringLiteral(
               "\n"
               "Deletes, in every workbook given, each row (or column) holding a cell that matches one of\n"
               "the keywords, and saves each workbook under its own name into the output folder.\n"
               "\n"
               "  --out DIR         the output folder (it must exist)\n"
               "  --columns         delete columns instead of rows\n"
               "  --contains        a cell matches when it contains a keyword (default: equals it)\n"
               "  --ignore-case     ignore letter case when matching\n"
               "  --keyword TEXT    a keyword; may be given many times\n"
               "  --keywords FILE   a list file, one keyword per line; may be given many times\n"
               "                    (keywords are used in the order given)\n"
               "  --ext EXT         for folders: take only the files matching *.EXT (default: every\n"
               "                    workbook format the program saves, in any letter case)\n"
               "  --jobs N          process up to N workbooks at once (default: one per processor core)\n"
               "  --dry-run         find and report the deletions, but save nothing\n"
               "  --report FILE     write a CSV record of every deletion and each file's status\n"
               "                    (it may not be a workbook or keyword list of the run); FILE '-'\n"
               "                    writes it on standard output (give ./- for a file named '-')\n"
               "  --in-place        let results replace workbooks of the run that the output folder\n"
               "                    holds (named, or the output folder given as a PATH itself);\n"
               "                    without it such a run is refused\n"
               "  --shard K/N       process only shard K of N (K from 1 to N), to share a batch\n"
               "                    between N runs or machines\n"
               "  --verbose         tell each failure in full: procedure, step and support address\n"
               "  --memory-limit MB the most memory the work on one workbook may take, in LibreOffice\n"
               "                    or in-process; a workbook that needs more fails (default: 3/4\n"
               "                    of the machine's memory shared by the jobs)\n"
               "  --unpack-limit MB the most a .xlsx, .xlsm or .ods may unpack to; a bigger one fails\n"
               "                    before loading (default: 1/8 of the machine's memory)\n"
               "  --engine E        auto (default): .xlsx and .xlsm workbooks are read and written\n"
               "                    in-process when that gives the office's result, others go to\n"
               "                    LibreOffice; native: in-process only (a workbook it cannot take\n"
               "                    fails); office: LibreOffice for every workbook\n"
               "  --refuse-format-change\n"
               "                    fail an Excel 95, 5.0 or 4.0 workbook, which LibreOffice reads but\n"
               "                    cannot write (default: save it as Excel 97-2003 under its own name,\n"
               "                    and say so in its status)\n"
               "  -h, --help        show this help\n"
               "  --version         show the version\n"
               "\n"
               "A PATH that is a file is processed as given; a folder adds the matching files of its\n"
               "whole tree, but never enters the output folder (so a second run never takes the\n"
               "first run's results). A file given twice (also named and within a folder given) is\n"
               "processed once, and a line says so. Two sources\n"
               "with the same file name go to the same output file: the later one on the list wins,\n"
               "and a warning names each such pair before the run starts.\n"
               "Put '--' before paths that begin with '-'. A file whose name is not valid UTF-8\n"
               "text cannot be processed: it is named in a warning and counted as not processed.\n"
               "\n"
               "A cell matches by the text it shows, as LibreOffice displays it, not by the value it\n"
               "holds: 89.9 shown with two decimals is found by --keyword 89.90, not by 89.9, and a\n"
               "date shown as 03/01/2024 is found by that text, not by 2024-01-03. A keyword in a list\n"
               "file that ends in a space or tab is kept as written (a warning names its line).\n"
               "\n"
               "Standard output carries only the report when FILE is '-'; the per-file lines, the\n"
               "summary, warnings and errors always go to standard error.\n"
               "\n"
               "A file's shard follows from its file name alone, never its folder or its place on\n"
               "the command line: 1 + (the first 8 bytes of the SHA-256 of the name in UTF-8, as a\n"
               "big-endian number) mod N. So every machine puts it in the same shard, and files\n"
               "that share an output file stay in one shard, in list order.\n"
               "\n"
               "The report has a header line, then per file one line per deletion (source, sheet,\n"
               "\"row\" or \"column\", its number in the source as it was before the run, keyword,\n"
               "matched cell text), one \"row kept\" or \"column kept\" line for each that holds a match\n"
               "but stays because its worksheet refused deletions, a line \"source,,route,,,ROUTE\" once\n"
               "the file was opened (native, or office: and why the office did it) and a last line\n"
               "\"source,,status,,,STATUS\" (saved, saved with refused deletions, failed: REASON,\n"
               "not saved (dry run), or not processed (stopped)). A file saved in another format\n"
               "than its own says so instead of \"saved\", or after \"saved with refused\n"
               "deletions; \": \"saved as Excel 97–2003; the source was Excel 95\". Files come in\n"
               "list order. The report replaces FILE only once it is complete.\n"
               "\n"
               "Exit status: 0 when every file was processed, 1 when any file failed, 2 when the run\n"
               "was refused or the command line was wrong, 130 when it was interrupted (the files\n"
               "under way are given up within seconds and leave no output, the files done stay\n"
               "done; interrupt twice to end at once).\n");
}

} // namespace tl
