# do3think_man_page(TARGET DESCRIPTION COMPONENT): a man page made from the program's --help
# by help2man, compressed as Debian wants it, installed in section 1. Without help2man, or in
# sanitized builds (whose programs are not for installing), none.
find_program(HELP2MAN help2man)
function(do3think_man_page target description component)
    if(NOT HELP2MAN OR CMAKE_CROSSCOMPILING OR DO3THINK_SANITIZE)
        return()
    endif()
    set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                ${HELP2MAN} --no-info --section 1 --name ${description}
                --version-string ${PROJECT_VERSION} --output ${page} $<TARGET_FILE:${target}>
        COMMAND gzip -9nf ${page}
        DEPENDS ${target} VERBATIM)
    add_custom_target(${target}_man ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

# do3think_written_man_page(SOURCE COMPONENT): a man page written by hand (NAME.SECTION.in), its
# @VARIABLES@ and vocabulary blocks filled in, compressed as Debian wants it and installed in its
# section.
function(do3think_written_man_page source component)
    get_filename_component(page ${source} NAME_WLE)
    string(REGEX MATCH "[1-9]$" section ${page})
    string(REGEX MATCH "[0-9]+ [A-Z][a-z][a-z] [0-9]+" DO3THINK_MAN_DATE "${DO3THINK_RELEASE_DATE}")
    set(DO3THINK_MAN_PLUGIN ${CMAKE_INSTALL_FULL_LIBDIR}/do3think/plugins/libdo3think.so)
    set(DO3THINK_MAN_SIMULATOR ${CMAKE_INSTALL_FULL_LIBDIR}/do3think/simulator/libdvp.so)
    set(DO3THINK_MAN_DATADIR ${CMAKE_INSTALL_FULL_DATADIR})
    # The simulator's pages come before the host vocabulary's tool is defined, and hold no block.
    if(COMMAND do3think_vocabulary_text)
        configure_file(${source} ${CMAKE_CURRENT_BINARY_DIR}/${page}.configured @ONLY)
        do3think_vocabulary_text(${CMAKE_CURRENT_BINARY_DIR}/${page}.configured ${CMAKE_CURRENT_BINARY_DIR}/${page})
    else()
        configure_file(${source} ${CMAKE_CURRENT_BINARY_DIR}/${page} @ONLY)
    endif()
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz
        COMMAND gzip -9nf -k ${CMAKE_CURRENT_BINARY_DIR}/${page}
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${page} VERBATIM)
    add_custom_target(${page}_man ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
            COMPONENT ${component})
endfunction()
