# The pieces around the library that a real host supplies (its output
# library, its sibling libraries, the host program itself), as small
# stand-ins for tests and tools; none is linked into libvomex.so. The
# shared ones go beside the library (build/lib), where it looks for them.
get_property(_components GLOBAL PROPERTY VOMEX_COMPONENTS)

function(vomex_standin_module name)
  add_library(${name} SHARED ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
                        CXX_VISIBILITY_PRESET hidden)
  # Its own copies of the project's archives stay inside it.
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic)
endfunction()

# libtovu_unx2.so: the output library, drawing SVG pages (PNG through the
# project's own writer).
vomex_standin_module(tovu_unx2 ${CMAKE_SOURCE_DIR}/standin/outlib/tovu.cpp
                     ${CMAKE_SOURCE_DIR}/standin/outlib/tovu_figure.cpp)
target_link_libraries(tovu_unx2 PRIVATE geometry streams text runtime)
# libmelk_core.so and libdorn_ut.so: the sibling libraries' options and memory.
vomex_standin_module(melk_core ${CMAKE_SOURCE_DIR}/standin/siblings/melk_core.cpp)
vomex_standin_module(dorn_ut ${CMAKE_SOURCE_DIR}/standin/siblings/dorn_ut.cpp)
target_link_libraries(dorn_ut PRIVATE melk_core)

# psimport: the host program.
add_executable(psimport ${CMAKE_SOURCE_DIR}/tools/psimport.cpp)
target_include_directories(psimport PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(psimport PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(psimport PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(psimport vomex tovu_unx2 melk_core dorn_ut)

# vomex_resources: builds the stroke-font files and appends the data files
# to the library after it links.
add_executable(vomex_resources ${CMAKE_SOURCE_DIR}/tools/vomex_resources.cpp)
target_include_directories(vomex_resources PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(vomex_resources PRIVATE "$<LINK_GROUP:RESCAN,${_components}>")
set_target_properties(vomex_resources PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(VOMEX_HERSHEY_FONT /usr/share/hershey-fonts/futural.jhf CACHE FILEPATH
    "Hershey font (JHF) the stroke-font outlines are made from")
