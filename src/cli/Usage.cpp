#include "cli/Usage.h"

#include <cstdio>

#include "export/DtmLasFormats.h"
#include "filter/PointRefinement.h"
#include "model/FilterParameters.h"

#ifndef PLENMARK_VERSION
#error "PLENMARK_VERSION must be defined by the build (the CMake project version)"
#endif

namespace plenmark::cli {

namespace {

// One command's entry in the table. Both views point at string literals, so they stay valid for
// the whole run of the program.
struct CommandText {
    std::string_view name;
    // Ends with a newline in every entry: CommandSynopsis puts its pointer directly behind it, and
    // the text that CommandHelp appends begins with a newline of its own, which then shows as a
    // blank line.
    std::string_view usage;
};

constexpr CommandText kUsages[] = {
    {"info", "Usage: plenmark-cli info FILE.las... [--suggest] [--json]\n"},
    {"run",
     "Usage: plenmark-cli run INPUT.las... OUTPUT... [--max-size M] [--k K] [--n N] [--b B] [--auto]\n"
     "       [--units m|file] [--crs SRS]\n"
     "       OUTPUT: [--classified OUT.las] [--dtm-las OUT.las] [--dtm-txt OUT.txt] [--dtm-tif OUT.tif]\n"
     "               [--dtm-asc OUT.asc] [--dtm-png OUT.png] [--preview VIEW.png] [--out-dir DIR]\n"
     "       [--las-version 1.2|1.3|1.4] [--point-format 0-10]\n"
     "       [--neighbours FOLDER_OR_LIST] [--buffer B] [--cell-size CS] [--align] [--summary FILE]\n"
     "       [--bounds MINX,MINY,MAXX,MAXY]\n"
     "       [--region X0,Y0,X1,Y1] [--region-heights L,H]\n"
     "       [--refine [--refine-distance D] [--refine-angle A] [--refine-iterations I]\n"
     "        [--refine-removal R] [--refine-slope S] [--dtm-from-points]]\n"
     "       [--threads T] [--max-memory BYTES] [--quiet] [--timings] [--verbose] [--log FILE]\n"},
    {"synth", "Usage: plenmark-cli synth OUT.las [--points N] [--seed S] [--format 0-8] [--version 1.0-1.4]\n"
              "       [--scene town|terraces|banks|slope-shrubs] [--units m|ft|us-ft]\n"},
    {"eval", "Usage: plenmark-cli eval RESULT.las --truth TRUTH.las\n"},
    {"split", "Usage: plenmark-cli split INPUT.las --tile-size M --out FOLDER [--origin-x X] [--origin-y Y] "
              "[--force]\n"},
    {"plan", "Usage: plenmark-cli plan FOLDER --out OUT [--buffer B] [--cell-size CS] [--classified]\n"
             "       [--dtm-las] [--dtm-txt] [--dtm-asc] [--max-size M] [--k K] [--n N] [--b B] [--auto]\n"
             "       [--units m|file] [--crs SRS] [--refine [--refine-distance D] ...]\n"
             "       [--threads T] [--max-memory BYTES] [--cli PLENMARK-CLI]\n"},
};

// Searches the table from the front with an exact, case-sensitive comparison: "eval" matches the
// fourth entry, "Eval" none. The view returned refers to static text, so callers may keep it
// without copying.
std::string_view UsageOf(std::string_view command)
{
    for (const CommandText& text : kUsages) {
        if (text.name == command) {
            return text.usage;
        }
    }
    // An empty view can stand for "unknown" because no entry has an empty usage.
    return {};
}

std::string RunHelp()
{
    const model::FilterParameters defaults;
    const filter::RefineSettings refineDefaults;
    return "\n"
           "Loads INPUT.las or .laz (LAS 1.0 to 1.4, point formats 0 to 10), grids it, filters it as the\n"
           "window's Filter button does, and writes the outputs named. At least one output is needed: "
           "without one,\n"
           "run writes nothing and exits with 2.\n"
           "\n"
           "Several inputs may be given, and folders (their .las and .laz files) and @LIST (a file\n"
           "of paths, one a line, relative to its folder): each is run in turn with its own summary\n"
           "line, a failure does not stop the others, and the exit code is 1 if any failed. An\n"
           "output's name may hold {stem}, the input's name without its extension (--dtm-tif\n"
           "{stem}_dtm.tif); with several inputs a name without it is a suffix to the stem and begins\n"
           "with _, - or . (--dtm-tif _dtm.tif).\n"
           "\n"
           "Outputs:\n"
           "  --classified OUT.las  the whole cloud, every point classed 2 (ground) or 1 (non-ground)\n"
           "                        against the DTM with the tolerance b; a name ending in .laz is\n"
           "                        written compressed, one in .copc.laz as COPC (LAS 1.4, formats 6 to\n"
           "                        8); in the cloud's LAS version and point format\n"
           "                        unless these say otherwise:\n"
           "  --las-version V       1.2, 1.3 or 1.4 for the classified cloud (formats 4 and 5 need 1.3,\n"
           "                        6 to 10 need 1.4); 1.2 and 1.3 have no EVLRs, which are dropped\n"
           "  --point-format F      0 to 10 for the classified cloud: fields the format lacks are dropped\n"
           "                        (said on stderr), those it adds are 0; the class flags, scan angle\n"
           "                        and return numbers follow the LAS 1.4 rules, extra bytes are kept;\n"
           "                        wave packets into a format without them are refused\n"
           "  --dtm-las OUT.las     the DTM as LAS, one point per grid cell in the cloud's point format:\n"
           "                        formats " +
           std::string(output::kDtmLasFormats) +
           "; a cloud of format 4, 5, 9 or 10 (with\n"
           "                        waveform packets) is refused before any work\n"
           "  --dtm-txt OUT.txt     the DTM as text: a line \"rows cols\", then \"x;y;z\" per cell\n"
           "  --dtm-tif OUT.tif     the DTM as a Cloud Optimized GeoTIFF with the cloud's CRS\n"
           "  --dtm-asc OUT.asc     the DTM as an ESRI ASCII grid, with the CRS in OUT.prj beside it\n"
           "  --dtm-png OUT.png     the DTM as a hill-shaded, height-coloured picture with a legend\n"
           "  --preview VIEW.png    the final surface as the window's hill-shade view draws it\n"
           "                        (815 x 587 pixels, ground orange, non-ground red)\n"
           "  --out-dir DIR         the folder of the outputs given without a folder (made if missing)\n"
           "\n"
           "Parameters (lengths in the file's units: metres, feet or US survey feet, as its CRS says;\n"
           "info prints them; a cloud without a CRS is taken as metres):\n"
           "  --max-size M          largest object the filter removes: wider than the largest\n"
           "                        building, default " +
           NumberText(defaults.maxSize) +
           "\n"
           "  --k K                 growth of the ground tolerance per opening step (height units):\n"
           "                        raise it on steep terrain, default " +
           NumberText(defaults.k) +
           "\n"
           "  --n N                 ground tolerance of a drop found at the first step (height units):\n"
           "                        a cell is ground when its largest drop is at most n + k (step - 1),\n"
           "                        default " +
           NumberText(defaults.n) +
           "\n"
           "  --b B                 how far (up or down) a point may lie from the DTM and still be\n"
           "                        ground, used by --classified, default " +
           NumberText(defaults.b) +
           "\n"
           "  --auto                take k and n suggested for the tile (see info --suggest); a --k or\n"
           "                        --n given still wins. The rule is in metres: a maximum size and b\n"
           "                        not given are the defaults as metres, and Load's own lengths too\n"
           "  --units m|file        m: every length given or defaulted (max size, k, n, b, buffer, cell\n"
           "                        size, and Load's own) is metres, converted to the file's units;\n"
           "                        default file: the numbers are taken in the file's units\n"
           "  --crs SRS             the CRS of every output instead of the cloud's: EPSG:n, WKT, a PROJ\n"
           "                        string, or a .prj or .wkt file (what GDAL's -a_srs takes); the LAS\n"
           "                        outputs carry it as a WKT record (LAS 1.4) or as GeoKeys (1.0 to 1.3)\n"
           "\n"
           "Point refinement (lengths in metres, whatever the file's units):\n"
           "  --refine              after the point classification, densify a triangulation of the ground\n"
           "                        points with the points close to it, then take back ground points that\n"
           "                        stand above their neighbours' plane; a tile refines with its buffer\n"
           "  --refine-distance D   largest vertical distance of a point to the facet under it, default " +
           NumberText(refineDefaults.distance) +
           "\n"
           "  --refine-angle A      largest angle (degrees) from the facet's corners, default " +
           NumberText(refineDefaults.angle) +
           "\n"
           "  --refine-iterations I rounds of densification, default " +
           std::to_string(refineDefaults.iterations) +
           "\n"
           "  --refine-removal R    height above the neighbours' plane that removes a ground point on\n"
           "                        flat ground, default " +
           NumberText(refineDefaults.removal) +
           "\n"
           "  --refine-slope S      what the plane's slope times the neighbours' mean distance adds to R,\n"
           "                        default " +
           NumberText(refineDefaults.slope) +
           "\n"
           "  --dtm-from-points     the DTM outputs from the refined ground points: each cell the height\n"
           "                        of their triangulation at its centre (linear in the facet); a cell\n"
           "                        outside it keeps the DTM of the cells\n"
           "\n"
           "Tiles of a region:\n"
           "  --neighbours F        a folder of the neighbouring tiles, or a file listing them: their\n"
           "                        points within the buffer join the tile's for the filter; each\n"
           "                        file once, whatever its name; a copy of the tile is left out\n"
           "  --buffer B            width of that band around the tile (file units), default twice\n"
           "                        the maximum size\n"
           "  --cell-size CS        the grid's cell size, instead of the mean point spacing\n"
           "  --align               the grid's origin on a multiple of the cell size, so that tiles\n"
           "                        share one lattice\n"
           "  --region X0,Y0,X1,Y1  the region's box, written by plan: the tile grids its part of the\n"
           "                        region's grid, out to the region's edge\n"
           "  --region-heights L,H  the heights of the region's surface, written by plan: the pit\n"
           "                        filling's levels are the region's, and a pit is raised to the\n"
           "                        lowest cell of its rim; both without --neighbours: the run over\n"
           "                        the whole region that gives the mosaic (plan prints it)\n"
           "  --summary FILE        the tile's summary line (points, ground share, seconds)\n"
           "  --bounds MINX,MINY,MAXX,MAXY\n"
           "                        only the points inside this box (edges included); of a COPC file\n"
           "                        only the octree's nodes that meet it are read\n"
           "\n"
           "Work:\n"
           "  --threads T           threads to use, default the CPUs this process may run on; every count\n"
           "                        writes the same bytes\n"
           "  --max-memory BYTES    memory the run may take (K, M, G or T suffix), when lower than what is\n"
           "                        available; a grid that needs more is refused before it is allocated\n"
           "\n"
           "Messages:\n"
           "  --quiet               no progress on stderr: each stage numbered with its file, its bar\n"
           "                        and the time left on a terminal, its steps' lines otherwise\n"
           "  --timings             print the thread count and the seconds of every stage at the end\n"
           "  --verbose             also print the parameters (with their units), the grid and the timings\n"
           "  --log FILE            write everything printed, the progress lines and what --verbose\n"
           "                        prints into FILE too, whatever --quiet\n"
           "  --help                print this text\n"
           "\n"
           "Exit code: 0 when every output was written, 1 when an input or an output failed (the\n"
           "other outputs and inputs are still done), 2 for a command line that can't be used, 130 or\n"
           "143 when Ctrl-C or SIGTERM stopped the run (no output is left half written).\n";
}

constexpr std::string_view kInfoHelp =
    "\n"
    "Reads FILE.las and prints its header (version, point format, counts, scale, offset, bounds), its\n"
    "variable-length records, its CRS (the name and EPSG code as GDAL reads them, or why it can't be\n"
    "named, and the horizontal and vertical units: metre, foot, US survey foot or unknown), the points\n"
    "per class code and the grid Load would build (cell size, rows x columns, the cells that held a\n"
    "point, the cells the pit filling raised).\n"
    "\n"
    "Several files may be named, and folders (their .las and .laz files), patterns such as 'tiles/*.laz'\n"
    "and @LIST (a file of paths, one a line); each file is read in turn, one that can't be read is\n"
    "reported and the others still printed, and the exit code is then 1.\n"
    "\n"
    "Options:\n"
    "  --suggest             also print the k and n that run --auto would use, and why\n"
    "  --json                print one JSON document instead: an object for one file, an array of\n"
    "                        them for several (a file that can't be read: {\"file\", \"error\"}); one\n"
    "                        file that can't be read prints nothing but its error on stderr\n"
    "  --help                print this text\n"
    "\n"
    "The keys of --json, in this order (numbers as in the file, lengths in file units):\n"
    "  file                  the path as given\n"
    "  header                version (\"1.2\"), file_source_id, global_encoding, system_identifier,\n"
    "                        generating_software, creation_day_of_year, creation_year, header_size,\n"
    "                        offset_to_point_data, point_data_format, point_data_record_length,\n"
    "                        extra_bytes_per_point, point_records, points_by_return (5 counts, 15\n"
    "                        for LAS 1.4), scale, offset, min and max ([x, y, z] each)\n"
    "  vlrs                  [{user_id, record_id, length, description}], or {opaque: true, length}\n"
    "                        for bytes before the points without a VLR header\n"
    "  evlrs                 [{user_id, record_id, length, description}] (LAS 1.4)\n"
    "  waveform_data_file    the file of the waveform packets, or null\n"
    "  compression           null, or {format: \"LAZ\", layout, chunk_size (null when variable),\n"
    "                        chunks, items: [{type, size, version}]}\n"
    "  copc                  null, or for a COPC file {center ([x, y, z]), half_size, spacing,\n"
    "                        gps_time ([min, max]), pages, levels: [{nodes, points}] from level 0}\n"
    "  crs                   {source: \"geokeys\", \"wkt\" or \"none\", wkt, or geokeys: [{key,\n"
    "                        location, count, value}], double_params and ascii_params; ignored:\n"
    "                        why a CRS record was passed over, or null; name and epsg as GDAL\n"
    "                        reads the records, epsg_confidence (100 when the CRS carries the code),\n"
    "                        each null with unnamed_reason when it can't; units: {horizontal,\n"
    "                        vertical (\"metre\", \"foot\", \"US survey foot\", \"unknown\"),\n"
    "                        geographic, vertical_assumed, metres_per_unit, metres_per_height_unit}}\n"
    "  points                the point records read\n"
    "  classes               [{code, name, points}] for each class code present\n"
    "  returns               [{return, points}] for each return number present\n"
    "  bounds                {min, max} of the points read ([x, y, z]), or null without points\n"
    "  grid                  {available: true, cell_size, rows (along X), columns (along Y), origin\n"
    "                        ([x, y]), cells, occupied_cells, raised_cells}, or {available: false,\n"
    "                        reason}\n"
    "  refinement            the defaults of run --refine in the file's units: {metres_per_unit,\n"
    "                        metres_per_height_unit (1 where the CRS names no unit), distance (in\n"
    "                        height units), angle (degrees), iterations, removal (in height units),\n"
    "                        slope}\n"
    "  suggestion            with --suggest: {available: true, k, n, s95, rho, beta}, or\n"
    "                        {available: false, reason}\n";

constexpr std::string_view kSynthHelp =
    "\n"
    "Writes a deterministic synthetic scan with known truth: terrain with a steep slope and a terrace,\n"
    "buildings, trees, hedges and low outliers, every point carrying its true class (2 ground,\n"
    "6 building, 3 to 5 vegetation, 7 noise). The same options give the same bytes.\n"
    "\n"
    "Options:\n"
    "  --points N            number of points, default 1000000\n"
    "  --seed S              seed of the scene, default 1\n"
    "  --format 0-8          LAS point data record format, default 1\n"
    "  --version 1.0-1.4     LAS version, default 1.2 (1.4, which formats 6 to 8 need, for those)\n"
    "  --scene KIND          town (the default, above); or a hillside where ground and low objects\n"
    "                        are hard to tell apart: terraces (steep risers, shrubs on their edges),\n"
    "                        banks (a river between steep banks, dikes, shrubs on both) or\n"
    "                        slope-shrubs (low shrubs on 25 to 35 degree slopes)\n"
    "  --units m|ft|us-ft    write the scene in these units, with GeoKeys saying so (the same records\n"
    "                        as in metres, the scale and offsets converted); default: metres and no\n"
    "                        CRS. Needs version 1.1 or later\n"
    "  --help                print this text\n";

constexpr std::string_view kEvalHelp =
    "\n"
    "Compares the ground class (2) of RESULT.las with that of TRUTH.las point by point (the same\n"
    "points in the same order, as run --classified writes them from a synth scene) and prints the\n"
    "type I error (ground rejected), the type II error (objects accepted as ground), the total error\n"
    "and Cohen's kappa.\n"
    "\n"
    "Options:\n"
    "  --truth TRUTH.las     the cloud with the true classes\n"
    "  --help                print this text\n";

constexpr std::string_view kSplitHelp =
    "\n"
    "Cuts INPUT.las (or .laz) into square tiles of M file units, STEM_I_J.las in FOLDER (.laz when the\n"
    "input is LAZ), every record unchanged, each tile's header with its own counts and bounds. A tile\n"
    "size that would write more than 10000 tiles is refused, before anything is written, unless --force\n"
    "is given.\n"
    "\n"
    "Options:\n"
    "  --tile-size M         edge of a tile, in file units\n"
    "  --out FOLDER          where the tiles go\n"
    "  --origin-x X          the tiles' lattice starts here (default 0)\n"
    "  --origin-y Y          likewise in Y\n"
    "  --force               write the tiles even when there are more than 10000\n"
    "  --help                print this text\n";

constexpr std::string_view kPlanHelp =
    "\n"
    "Scans the headers of the .las and .laz tiles in FOLDER, finds each tile's neighbours and writes\n"
    "OUT/jobs.txt (one run line per tile, through OUT/job.sh), OUT/run.sh (GNU parallel), OUT/submit.sh\n"
    "and OUT/slurm.sh (Slurm arrays within MaxArraySize, then finish.sh) and OUT/finish.sh (the DTM\n"
    "mosaic OUT/dtm.vrt and OUT/summary.txt, with each failed tile, why, and the command that runs only\n"
    "those again). A complete tile is skipped, so running again finishes the incomplete tiles only; a\n"
    "plan over a folder planned with other options runs every tile afresh. Every job gets the region's\n"
    "box and the heights of its surface (run --region, --region-heights), for which plan reads every\n"
    "tile's points once, so that a tile grids as one run over the whole region.\n"
    "\n"
    "Options:\n"
    "  --out OUT             the folder of the plan and of the tiles' outputs\n"
    "  --buffer B            the band of neighbouring points each tile sees, default twice the maximum size\n"
    "  --cell-size CS        the region's common cell size, default the mean point spacing of the region\n"
    "  --classified          also write each tile's classified cloud\n"
    "  --dtm-las             also write each tile's DTM cells as LAS (the GeoTIFF always)\n"
    "  --dtm-txt             also write each tile's DTM cells as text\n"
    "  --dtm-asc             also write each tile's DTM cells as an ESRI ASCII grid; no --dtm-png or\n"
    "                        --preview: each tile's picture would have its own colours\n"
    "  --max-size M          as for run, in every job\n"
    "  --k K                 as for run, in every job\n"
    "  --n N                 as for run, in every job\n"
    "  --b B                 as for run, in every job\n"
    "  --auto                as for run: each tile takes its own k and n, which may differ at a seam\n"
    "  --units m|file        as for run; with m the job lines' cell size and buffer are metres too\n"
    "  --crs SRS             as for run (one line: an EPSG code or a .prj/.wkt file)\n"
    "  --refine, --refine-distance D, --refine-angle A, --refine-iterations I, --refine-removal R,\n"
    "  --refine-slope S      as for run: each tile refines with its buffer\n"
    "  --threads T           threads of every job, default the CPUs the job is given: run.sh's cores\n"
    "                        divided by its job count, a Slurm task's -c\n"
    "  --max-memory BYTES    memory of every job, default a Slurm task's --mem\n"
    "  --cli PLENMARK-CLI    the program the job lines call, default this one; on a cluster, one\n"
    "                        installed on storage every node sees\n"
    "  --help                print this text\n";

} // namespace

std::string NumberText(double value)
{
    // Ample: a sign, 15 digits, a point and an exponent such as e-308 take 22 characters, and the
    // terminating zero one more.
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// The sum starts with a std::string because two literals can't be added; PLENMARK_VERSION
// therefore has to be defined as a quoted string, not as bare digits.
std::string VersionText() { return std::string("plenmark ") + PLENMARK_VERSION + "\n"; }

std::string ProgramUsage()
{
    return "Usage: plenmark-cli <command> [options]\n"
           "Turns an airborne laser-scanning point cloud (LAS) into a digital terrain model, with the same\n"
           "core as the window (plenmark).\n"
           "\n"
           "Commands:\n"
           "  info FILE.las...      print the header, the VLRs, the points per class and the grid\n"
           "  run FILE.las... OUTPUT\n"
           "                        load, filter and write the outputs named (at least one)\n"
           "  synth OUT.las         write a synthetic scene with its true classes\n"
           "  eval RESULT.las --truth TRUTH.las\n"
           "                        compare ground against not ground, point by point\n"
           "  split FILE.las --tile-size M --out FOLDER\n"
           "                        cut a cloud into square tiles, each pulse's returns in one\n"
           "  plan FOLDER --out OUT\n"
           "                        run a folder of tiles with GNU parallel or Slurm, and mosaic the DTMs\n"
           "  help [COMMAND]        print this text, or a command's options\n"
           "\n"
           "Options:\n"
           "  --help, -h            print this text; 'plenmark-cli COMMAND --help' prints its options\n"
           "  --version             print the version\n"
           "\n"
           "Example:\n"
           "  plenmark-cli run tile.las --classified tile_OUT.las --dtm-txt tile_DTM.txt\n";
}

// Works for any command in the table without a branch of its own, since the pointer line is built
// from the name: for "info" it reads "Run 'plenmark-cli info --help' for the options."
std::string CommandSynopsis(std::string_view command)
{
    const std::string_view usage = UsageOf(command);
    // Returning here keeps an unknown name from getting a pointer to a help text that does not
    // exist.
    if (usage.empty()) {
        return {};
    }
    // The views are turned into strings first, as + does not join a std::string_view to a literal.
    return std::string(usage) + "Run 'plenmark-cli " + std::string(command) + " --help' for the options.\n";
}

// Joins the usage lines and the command's long text. The lookup comes first, so the chain of names
// below sees only commands that the table holds.
std::string CommandHelp(std::string_view command)
{
    const std::string_view usage = UsageOf(command);
    if (usage.empty()) {
        return {};
    }
    std::string help(usage);
    if (command == "run") {
        help += RunHelp();
    } else if (command == "info") {
        help += kInfoHelp;
    } else if (command == "synth") {
        help += kSynthHelp;
    } else if (command == "split") {
        help += kSplitHelp;
    } else if (command == "plan") {
        help += kPlanHelp;
    } else {
        // Reached by eval alone, the one table entry not named above. A command added to kUsages
        // without its own branch would end up here and print eval's text.
        help += kEvalHelp;
    }
    return help;
}

} // namespace plenmark::cli
