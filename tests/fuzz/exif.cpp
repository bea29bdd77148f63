/*
 * Feeds arbitrary bytes to the EXIF parser and aborts if the texts it returns, each counted with
 * its terminator, are together longer than the input.
 */
#include "exif.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    EXIFInfo info;
    EXIFInfo::ParseEXIF(data, uint32_t(size), info);

    std::size_t characters = 0;
    for (const EXIFString *text : {&info.pszMake, &info.pszModel, &info.pszDateTime,
                                   &info.pszDateTimeOriginal, &info.pszImageDescription})
        characters += *text ? std::strlen(text->get()) + 1 : 0;
    if (characters > size)
        std::abort();
    return 0;
}
