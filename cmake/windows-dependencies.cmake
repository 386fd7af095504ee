# Tcl/Tk and nlohmann/json for a Windows build, looked up in the folders listed in
# CMAKE_FIND_ROOT_PATH (scripts/build-windows.sh passes its dependency cache).

find_path(ZELBRIM_TK_INCLUDE_DIR tk.h REQUIRED)
find_library(ZELBRIM_TCL_LIBRARY NAMES tcl86 tcl86t REQUIRED)
find_library(ZELBRIM_TK_LIBRARY NAMES tk86 tk86t REQUIRED)
add_library(zelbrim::tk INTERFACE IMPORTED)
target_include_directories(zelbrim::tk INTERFACE ${ZELBRIM_TK_INCLUDE_DIR})
target_link_libraries(zelbrim::tk INTERFACE ${ZELBRIM_TK_LIBRARY} ${ZELBRIM_TCL_LIBRARY})

# Serial ports come from Windows' own SetupAPI (board/serial_ports_windows.cpp): no library to find.
