// Lays the generated full-size data model out under a device root, for the
// full-model test and the benchmarks: "param.xml" and "cpe_mib.xml" into
// /kvconf, the device library linked at the device path that "param.xml"
// names (/kvrom/lib/libfullmodel_dev.so), and an empty /sim.
#pragma once

#include <filesystem>
#include <string>

#define FULLMODEL_LIB_DEVICE_PATH "/kvrom/lib/libfullmodel_dev.so"

// root: the host directory that CPE_ROOT names; model_dir: the build's
// "fullmodel" folder. true when every file was laid out; existing files are
// replaced.
inline bool stage_full_model(const std::string &root, const std::string &model_dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(root + "/kvconf", ec);
    fs::create_directories(root + "/kvrom/lib", ec);
    fs::create_directories(root + "/sim", ec);
    for (const char *f : {"param.xml", "cpe_mib.xml"})
        if (!fs::copy_file(model_dir + "/" + f, root + "/kvconf/" + f,
                           fs::copy_options::overwrite_existing, ec))
            return false;
    std::string lib = root + FULLMODEL_LIB_DEVICE_PATH;
    fs::remove(lib, ec);
    fs::create_symlink(model_dir + "/libfullmodel_dev.so", lib, ec);
    return !ec && fs::exists(lib);
}
