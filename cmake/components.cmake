# The folders of the library, one per layer, lowest first, and the
# dependencies each one calls. Includes only point to lower layers
# (docs/architecture.md; the test link.layers checks it).
vomex_component(runtime)
target_link_libraries(runtime PUBLIC ${CMAKE_DL_LIBS} m)
vomex_component(streams)
target_link_libraries(streams PUBLIC ZLIB::ZLIB JPEG::JPEG)
vomex_component(text)
vomex_component(interp)
vomex_component(input)
vomex_component(ops)
vomex_component(colour)
target_link_libraries(colour PUBLIC PkgConfig::LCMS2)
vomex_component(geometry)
vomex_component(device)
vomex_component(image)
vomex_component(paint)
# The device capability file is a data file of the library: start-up looks
# for it beside the library's own file, so it is copied next to the shared
# library, the tools and the test programs.
foreach(_dir lib bin tests)
  configure_file(${CMAKE_SOURCE_DIR}/paint/dvrdef.dat ${CMAKE_BINARY_DIR}/${_dir}/dvrdef.dat
                 COPYONLY)
endforeach()
vomex_component(shading)
vomex_component(fonts)
target_link_libraries(fonts PUBLIC PkgConfig::FREETYPE)
# The font map is a data file of the library as well, found the same way.
foreach(_dir lib bin tests)
  configure_file(${CMAKE_SOURCE_DIR}/fonts/fonts.linux ${CMAKE_BINARY_DIR}/${_dir}/fonts.linux
                 COPYONLY)
endforeach()
vomex_component(procsets)
vomex_component(job)
vomex_component(host)
vomex_component(frame)
