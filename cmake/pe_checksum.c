/* Writes the image checksum into a PE file's optional header, for linkers that leave it 0 (lld before
 * LLVM 16). Built for the machine that runs the build (cmake/Windows.cmake), not for Windows.
 *   pe_checksum FILE
 * The checksum: the file summed in 16-bit little-endian words with the carry folded back in, the
 * checksum field itself counted as zero, plus the file's length. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static uint32_t ReadLittleEndian32(const unsigned char* bytes) {
  return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: pe_checksum FILE\n");
    return 2;
  }
  FILE* file = fopen(argv[1], "r+b");
  if (file == NULL || fseek(file, 0, SEEK_END) != 0) {
    perror(argv[1]);
    return 1;
  }
  const long length = ftell(file);
  unsigned char* image = length > 0 ? malloc((size_t)length + 1) : NULL;
  if (image == NULL || fseek(file, 0, SEEK_SET) != 0 || fread(image, 1, (size_t)length, file) != (size_t)length) {
    fprintf(stderr, "pe_checksum: cannot read %s\n", argv[1]);
    return 1;
  }
  /* The field sits 64 bytes into the optional header, in PE32 and PE32+ alike: after the "PE\0\0"
   * signature and the 20-byte file header. */
  const uint32_t field = length >= 0x40 ? ReadLittleEndian32(image + 0x3C) + 4 + 20 + 64 : 0;
  if (length < 0x40 || image[0] != 'M' || image[1] != 'Z' || field + 4 > (uint32_t)length) {
    fprintf(stderr, "pe_checksum: %s is not a PE file\n", argv[1]);
    return 1;
  }
  for (int k = 0; k < 4; ++k) image[field + k] = 0;
  image[length] = 0; /* an odd last byte is summed as a word with a zero high byte */
  uint32_t sum = 0;
  for (long k = 0; k < length; k += 2) {
    sum += (uint32_t)image[k] | (uint32_t)image[k + 1] << 8;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  const uint32_t checksum = sum + (uint32_t)length;
  const unsigned char written[4] = {checksum & 0xFF, checksum >> 8 & 0xFF, checksum >> 16 & 0xFF, checksum >> 24};
  if (fseek(file, field, SEEK_SET) != 0 || fwrite(written, 1, 4, file) != 4 || fclose(file) != 0) {
    fprintf(stderr, "pe_checksum: cannot write %s\n", argv[1]);
    return 1;
  }
  free(image);
  return 0;
}
