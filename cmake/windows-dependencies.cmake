# Tcl/Tk, libserialport and nlohmann/json for a Windows build, looked up in the folders listed in
# CMAKE_FIND_ROOT_PATH (scripts/build-windows.sh passes its dependency cache).

find_path(ZELBRIM_TK_INCLUDE_DIR tk.h REQUIRED)
find_library(ZELBRIM_TCL_LIBRARY NAMES tcl86 tcl86t REQUIRED)
find_library(ZELBRIM_TK_LIBRARY NAMES tk86 tk86t REQUIRED)
add_library(zelbrim::tk INTERFACE IMPORTED)
target_include_directories(zelbrim::tk INTERFACE ${ZELBRIM_TK_INCLUDE_DIR})
target_link_libraries(zelbrim::tk INTERFACE ${ZELBRIM_TK_LIBRARY} ${ZELBRIM_TCL_LIBRARY})

# Static: one DLL fewer to ship. SetupAPI is where it finds the ports' USB ids.
find_path(ZELBRIM_SERIALPORT_INCLUDE_DIR libserialport.h REQUIRED)
find_library(ZELBRIM_SERIALPORT_LIBRARY NAMES libserialport.a REQUIRED)
add_library(zelbrim::serialport INTERFACE IMPORTED)
target_include_directories(zelbrim::serialport INTERFACE ${ZELBRIM_SERIALPORT_INCLUDE_DIR})
target_link_libraries(zelbrim::serialport INTERFACE ${ZELBRIM_SERIALPORT_LIBRARY} setupapi)
