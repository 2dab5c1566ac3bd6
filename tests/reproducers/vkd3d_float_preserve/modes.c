/* Translates a DXIL shader (a DXBC container) to SPIR-V with vkd3d-shader, offering the
 * SPV_KHR_float_controls extension as vkd3d does on a device that has it, and prints every
 * OpExecutionMode of the result, one a line: "ExecutionMode <name or number> [operands]".
 * With a second argument, the SPIR-V is also written to that file, for spirv-dis.
 * Build: cc modes.c -o modes $(pkg-config --cflags --libs libvkd3d-shader) */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vkd3d_shader.h>

static const char *mode_name(uint32_t mode)
{
    switch (mode)
    {
        case 7: return "OriginUpperLeft";
        case 4459: return "DenormPreserve";
        case 4460: return "DenormFlushToZero";
        case 4461: return "SignedZeroInfNanPreserve";
        case 4462: return "RoundingModeRTE";
        case 4463: return "RoundingModeRTZ";
        default: return NULL;
    }
}

int main(int argc, char **argv)
{
    static const enum vkd3d_shader_spirv_extension extensions[] = {
        VKD3D_SHADER_SPIRV_EXTENSION_KHR_FLOAT_CONTROLS,
    };
    struct vkd3d_shader_spirv_target_info spirv_info = {0};
    struct vkd3d_shader_compile_info info = {0};
    struct vkd3d_shader_code spirv = {0};
    char *messages = NULL;
    const uint32_t *words;
    size_t count, at;
    long size;
    void *dxil;
    FILE *f;
    int ret;

    if (argc < 2 || argc > 3 || !(f = fopen(argv[1], "rb")))
    {
        fprintf(stderr, "usage: %s SHADER.dxil [OUT.spv]\n", argv[0]);
        return 2;
    }
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fseek(f, 0, SEEK_SET);
    dxil = malloc(size);
    if (fread(dxil, 1, size, f) != (size_t)size)
        return 2;
    fclose(f);

    spirv_info.type = VKD3D_SHADER_STRUCTURE_TYPE_SPIRV_TARGET_INFO;
    spirv_info.environment = VKD3D_SHADER_SPIRV_ENVIRONMENT_VULKAN_1_0;
    spirv_info.extensions = extensions;
    spirv_info.extension_count = 1;
    info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
    info.next = &spirv_info;
    info.source.code = dxil;
    info.source.size = size;
    info.source_type = VKD3D_SHADER_SOURCE_DXBC_DXIL;
    info.target_type = VKD3D_SHADER_TARGET_SPIRV_BINARY;
    info.log_level = VKD3D_SHADER_LOG_WARNING;

    ret = vkd3d_shader_compile(&info, &spirv, &messages);
    if (messages && *messages)
        fprintf(stderr, "%s", messages);
    vkd3d_shader_free_messages(messages);
    if (ret < 0)
    {
        fprintf(stderr, "vkd3d_shader_compile failed: %d\n", ret);
        return 1;
    }

    if (argc == 3 && (!(f = fopen(argv[2], "wb")) || fwrite(spirv.code, 1, spirv.size, f) != spirv.size
            || fclose(f)))
    {
        fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    words = spirv.code;
    count = spirv.size / 4;
    for (at = 5; at < count && (words[at] >> 16) != 0; at += words[at] >> 16)
    {
        uint32_t n = words[at] >> 16, k;
        const char *name;
        if ((words[at] & 0xffff) != 16 || n < 3)
            continue;
        name = mode_name(words[at + 2]);
        if (name)
            printf("ExecutionMode %s", name);
        else
            printf("ExecutionMode %u", words[at + 2]);
        for (k = 3; k < n; ++k)
            printf(" %u", words[at + k]);
        printf("\n");
    }
    vkd3d_shader_free_shader_code(&spirv);
    free(dxil);
    return 0;
}
