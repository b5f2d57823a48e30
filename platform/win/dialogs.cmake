# Dialogs, controls, menus, resources, message boxes, the file dialog and
# the task list: added to pm_win. Included from this folder's CMakeLists.txt.

# The resource script parser, without Qt: used by the window system and by
# the build's resource compiler.
add_library(pm_rc_script STATIC ${CMAKE_CURRENT_LIST_DIR}/resources/script.cpp)
target_include_directories(pm_rc_script PUBLIC ${CMAKE_CURRENT_LIST_DIR}/resources)
target_link_libraries(pm_rc_script PUBLIC pm_headers)

add_executable(pm_rc ${CMAKE_CURRENT_LIST_DIR}/resources/rc.cpp)
target_link_libraries(pm_rc PRIVATE pm_rc_script)

file(GLOB pm_dialog_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/dialog/*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controls/*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/msgbox*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filedlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tasklist.cpp
)
target_sources(pm_win PRIVATE
  ${pm_dialog_sources}
  ${CMAKE_CURRENT_LIST_DIR}/resources/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resources/images.cpp
)
target_link_libraries(pm_win PRIVATE pm_rc_script)
# The control classes register themselves from a static initialiser in the
# archive; this keeps the linker from leaving that object out of programs
# that create controls only through WinCreateWindow.
target_link_options(pm_win INTERFACE "LINKER:-u,pm_dialog_classes")

# pm_add_resources(<target> <script> [files...])
# Runs the C preprocessor on the resource script (so it can include the
# program's identifier header), checks it with pm_rc and compiles the
# script and the image files it names (from the script's folder) into
# <target>. The files listed, and every .xpm beside the script, are
# dependencies.
function(pm_add_resources target script)
  get_filename_component(script_path ${script} ABSOLUTE)
  get_filename_component(script_dir ${script_path} DIRECTORY)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(preprocessed ${out_dir}/script.i)
  set(generated ${out_dir}/resources.cpp)
  file(GLOB images CONFIGURE_DEPENDS ${script_dir}/*.xpm)
  file(MAKE_DIRECTORY ${out_dir})
  # The preprocessor's line markers name the files by their full path, and
  # the script goes into the program: they are made relative to the source
  # tree, so that the program does not depend on where the tree was built.
  string(REGEX REPLACE "([][.*^$\\|])" "\\\\\\1" source_dir_pattern "${PROJECT_SOURCE_DIR}/")
  add_custom_command(
    OUTPUT ${preprocessed}
    COMMAND ${CMAKE_C_COMPILER} -E -x c -undef -nostdinc -MD -MF ${preprocessed}.d -MT ${preprocessed}
            -o ${preprocessed} ${script_path}
    COMMAND sed -i "s|^\\(# [0-9]* \"\\)${source_dir_pattern}|\\1|" ${preprocessed}
    DEPENDS ${script_path}
    DEPFILE ${preprocessed}.d
    COMMENT "Preprocessing resource script ${script}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND pm_rc ${preprocessed} ${script_dir} ${generated}
    DEPENDS pm_rc ${preprocessed} ${images} ${ARGN}
    COMMENT "Compiling resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${generated})
endfunction()
