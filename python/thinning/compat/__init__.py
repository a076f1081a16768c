"""Drop-in replacements for other tools' thinning calls, with their own
signatures, argument checks, dtypes and return values, on the rules of this
package that give those tools' output bit for bit:

    from thinning.compat.skimage import skeletonize, thin   # for skimage.morphology's
    from thinning.compat.cv2 import thinning, THINNING_ZHANGSUEN, THINNING_GUOHALL
                                                            # for cv2.ximgproc's

A script that swaps its import gets identical arrays, only sooner. The
checked versions are scikit-image 0.19.3 and OpenCV 4.6.0 (Debian bookworm).
"""
