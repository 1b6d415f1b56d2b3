/* The bytes of the nexil-fetch program, which the HTTP client runs from a
 * memory file: nexil stays one file. NEXIL_FETCH_IMAGE is the path of the
 * built program (a copy made by the build). */
        .section .rodata.nexil_fetch, "a"
        .balign 16
        .globl nexil_fetch_image
        .hidden nexil_fetch_image
        .type nexil_fetch_image, @object
nexil_fetch_image:
        .incbin NEXIL_FETCH_IMAGE
        .globl nexil_fetch_image_end
        .hidden nexil_fetch_image_end
nexil_fetch_image_end:
        .size nexil_fetch_image, nexil_fetch_image_end - nexil_fetch_image
        .section .note.GNU-stack, "", @progbits
