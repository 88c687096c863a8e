# Third-party files the page loads, copied from the pinned npm packages into the reader assets.
set(_modules "${REPO}/runtime/node_modules")
set(TESSIK_VENDOR_ASSETS
    "${_modules}/pdfjs-dist/legacy/build/pdf.min.js|assets/reader/vendor/pdfjs/pdf.min.js"
    "${_modules}/pdfjs-dist/legacy/build/pdf.worker.min.js|assets/reader/vendor/pdfjs/pdf.worker.min.js"
    "${_modules}/dompurify/dist/purify.es.mjs|assets/reader/vendor/dompurify/purify.es.mjs"
    "${_modules}/marked/lib/marked.esm.js|assets/reader/vendor/marked/marked.esm.js"
    "${_modules}/fflate/esm/browser.js|assets/reader/vendor/fflate/browser.js"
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
