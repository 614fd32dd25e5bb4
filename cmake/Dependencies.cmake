# Third-party libraries, all from Debian's packages (see scripts/setup.sh).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
# Not imgcodecs: Debian's build drags in some 70 more libraries (GDAL, GDCM, ...) that cost every
# process start over 100 ms in the loader; pictures go through src/image_codec instead.
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc features2d calib3d freetype)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(CLI11 CONFIG QUIET)
# The desktop window's web view (optional: without it `sarvik gui --browser` still works).
option(SARVIK_WINDOW "Build the desktop window (WebKitGTK 4.1)" ON)
if(SARVIK_WINDOW)
  pkg_check_modules(WEBKITGTK QUIET IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
endif()

# Header-only libraries and OpenCV are included as SYSTEM so their warnings never fail our build.
add_library(sarvik_thirdparty INTERFACE)
target_include_directories(sarvik_thirdparty SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(sarvik_thirdparty INTERFACE
  ${OpenCV_LIBS} PkgConfig::YAML PkgConfig::TESSERACT PkgConfig::SQLITE3 PkgConfig::HTTPLIB CURL::libcurl
  nlohmann_json::nlohmann_json Threads::Threads)

if(SARVIK_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(SARVIK_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
