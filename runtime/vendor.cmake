# Third-party files the page loads, copied from the pinned npm packages into the reader assets.
set(_modules "${REPO}/runtime/node_modules")
set(TESSIK_VENDOR_ASSETS
    "${_modules}/pdfjs-dist/legacy/build/pdf.min.js|assets/reader/vendor/pdfjs/pdf.min.js"
    "${_modules}/pdfjs-dist/legacy/build/pdf.worker.min.js|assets/reader/vendor/pdfjs/pdf.worker.min.js"
    "${_modules}/dompurify/dist/purify.es.mjs|assets/reader/vendor/dompurify/purify.es.mjs"
    "${_modules}/marked/lib/marked.esm.js|assets/reader/vendor/marked/marked.esm.js"
    "${_modules}/fflate/esm/browser.js|assets/reader/vendor/fflate/browser.js"
    "${_modules}/mathjax/es5/mml-svg.js|assets/reader/vendor/mathjax/mml-svg.js"
    "${_modules}/mathjax/LICENSE|assets/reader/vendor/mathjax/LICENSE"
)
# pdf.js asks for these when a PDF needs them: the character maps of CJK encodings and the
# standard fonts that PDFs may use without embedding.
foreach(_dir cmaps standard_fonts)
    file(GLOB _files "${_modules}/pdfjs-dist/${_dir}/*")
    foreach(_file IN LISTS _files)
        get_filename_component(_name "${_file}" NAME)
        list(APPEND TESSIK_VENDOR_ASSETS "${_file}|assets/reader/vendor/pdfjs/${_dir}/${_name}")
    endforeach()
endforeach()
# Hyphenation (ISC) for books that ask for it, which the engine has no dictionaries for: the
# library and the patterns of every language it has, each loaded when a book's text needs it.
set(_hyphen "${_modules}/hyphen")
list(APPEND TESSIK_VENDOR_ASSETS
    "${_hyphen}/hyphen.js|assets/reader/vendor/hyphen/hyphen.js"
    "${_hyphen}/LICENSE|assets/reader/vendor/hyphen/LICENSE")
file(GLOB _files "${_hyphen}/patterns/*.js")
foreach(_file IN LISTS _files)
    get_filename_component(_name "${_file}" NAME)
    list(APPEND TESSIK_VENDOR_ASSETS "${_file}|assets/reader/vendor/hyphen/patterns/${_name}")
endforeach()
# The reader's built-in typefaces (OFL-1.1): the packages' style sheets for the four styles
# where a package has them, their WOFF2 files (the runtime drops the sheets' WOFF fallbacks,
# which the page's engine never needs) and the licence text.
set(_typefaces vollkorn lora literata merriweather roboto sorts-mill-goudy arimo inter)
foreach(_typeface IN LISTS _typefaces)
    set(_package "${_modules}/@fontsource/${_typeface}")
    set(_target "assets/reader/vendor/fonts/${_typeface}")
    list(APPEND TESSIK_VENDOR_ASSETS "${_package}/LICENSE|${_target}/OFL.txt")
    foreach(_style 400 400-italic 700 700-italic)
        if(EXISTS "${_package}/${_style}.css")
            list(APPEND TESSIK_VENDOR_ASSETS "${_package}/${_style}.css|${_target}/${_style}.css")
        endif()
    endforeach()
    file(GLOB _files "${_package}/files/*-400-normal.woff2" "${_package}/files/*-400-italic.woff2"
         "${_package}/files/*-700-normal.woff2" "${_package}/files/*-700-italic.woff2")
    foreach(_file IN LISTS _files)
        get_filename_component(_name "${_file}" NAME)
        list(APPEND TESSIK_VENDOR_ASSETS "${_file}|${_target}/files/${_name}")
    endforeach()
endforeach()
# The AI conversation band's TeX renderer (MIT): its script, style sheet and WOFF2 fonts, served
# by the band's own scheme.
set(_katex "${_modules}/katex")
list(APPEND TESSIK_VENDOR_ASSETS
    "${_katex}/dist/katex.min.js|assets/ai/katex/katex.min.js"
    "${_katex}/dist/katex.min.css|assets/ai/katex/katex.min.css"
    "${_katex}/LICENSE|assets/ai/katex/LICENSE")
file(GLOB _files "${_katex}/dist/fonts/*.woff2")
foreach(_file IN LISTS _files)
    get_filename_component(_name "${_file}" NAME)
    list(APPEND TESSIK_VENDOR_ASSETS "${_file}|assets/ai/katex/fonts/${_name}")
endforeach()
