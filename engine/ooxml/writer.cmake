# The writer of deletions into .xlsx / .xlsm packages: reference shifting, sheet rewriting and
# the package copy that keeps untouched parts' compressed bytes, and the choice of route.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WRITER_LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(WRITER_ZLIB REQUIRED IMPORTED_TARGET zlib)
find_package(Threads REQUIRED)
add_library(tl_ooxml_writer STATIC
    ${CMAKE_CURRENT_LIST_DIR}/part_deflater.cpp ${CMAKE_CURRENT_LIST_DIR}/part_deflater.h
    ${CMAKE_CURRENT_LIST_DIR}/zip_writer.cpp ${CMAKE_CURRENT_LIST_DIR}/zip_writer.h
    ${CMAKE_CURRENT_LIST_DIR}/writer_deps.cpp ${CMAKE_CURRENT_LIST_DIR}/writer_deps.h
    ${CMAKE_CURRENT_LIST_DIR}/writer_objects.cpp ${CMAKE_CURRENT_LIST_DIR}/writer_objects.h
    ${CMAKE_CURRENT_LIST_DIR}/writer_package.cpp ${CMAKE_CURRENT_LIST_DIR}/writer_package.h
    ${CMAKE_CURRENT_LIST_DIR}/writer_route.cpp ${CMAKE_CURRENT_LIST_DIR}/writer_route.h
    ${CMAKE_CURRENT_LIST_DIR}/writer_sheet.cpp ${CMAKE_CURRENT_LIST_DIR}/writer_sheet.h
    ${CMAKE_CURRENT_LIST_DIR}/writer_xml.cpp ${CMAKE_CURRENT_LIST_DIR}/writer_xml.h)
target_include_directories(tl_ooxml_writer PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tl_ooxml_writer PUBLIC tl_ooxml tl_common Qt6::Core PRIVATE tl_csv_route PkgConfig::WRITER_LIBZIP PkgConfig::WRITER_ZLIB Threads::Threads)
