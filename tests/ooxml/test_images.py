"""Images the workbook-making scripts place in their workbooks."""
import os


def one_pixel_png(folder):
    # A 1x1 PNG, written out because the workbook writers take pictures from files.
    png = os.path.join(folder, "dot.png")
    with open(png, "wb") as f:
        f.write(bytes.fromhex(
            "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
            "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082"))
    return png
