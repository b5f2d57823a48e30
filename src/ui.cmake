# The program's windows: the main window with its commands and the message
# boxes, and the program itself. Included from src/CMakeLists.txt.
add_library(quorvel_ui STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/mainwindow/mainwindow.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mainwindow/transport.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mainwindow/filecmds.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mainwindow/recovercmds.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mainwindow/messagebox.cpp
)
target_include_directories(quorvel_ui PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}/mainwindow
  ${CMAKE_CURRENT_SOURCE_DIR}
)
target_link_libraries(quorvel_ui PUBLIC quorvel_midi quorvel_files quorvel_recovery quorvel_midiwin pm_win)

# The resource script with the dialogs, menu, tables, icon and bitmap, for
# the program and for the tests that load its dialogs.
set(QUORVEL_RESOURCE_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/resources/quorvel.rc CACHE INTERNAL "")

add_executable(quorvel ${CMAKE_CURRENT_SOURCE_DIR}/quorvel.cpp ${CMAKE_CURRENT_SOURCE_DIR}/commandline.cpp)
target_compile_definitions(quorvel PRIVATE QUORVEL_VERSION="${PROJECT_VERSION}")
target_link_libraries(quorvel PRIVATE quorvel_ui)
if(COMMAND pm_add_resources)
  pm_add_resources(quorvel ${QUORVEL_RESOURCE_SCRIPT})
endif()
