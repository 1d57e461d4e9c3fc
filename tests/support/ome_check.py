#!/usr/bin/python3
"""Reads a run's images and datasets back as the analysis programs do (tifffile), and
checks what the OME schema cannot: plane indices within the sizes, a channel for every
index of SizeC, a FileName that is the file's own, no UUID used twice.

  ome_check.py run FOLDER BASE SCHEMA_DIR   every image and dataset of the run BASE
  ome_check.py structure FILE [OWN_NAME]    one document (a TIFF's or an XML file)
  ome_check.py pixels TIFF RAW              the pixels equal to the raw 16-bit frame

Prints one line a fault and exits 1 when there is any."""
import os, re, subprocess, sys, tempfile
import xml.etree.ElementTree as ET
import numpy, tifffile

NS = '{http://www.openmicroscopy.org/Schemas/OME/2016-06}'
faults = []

def fault(text):
    faults.append(text)
    print('fault:', text)

def document(path):
    if path.endswith('.tif'):
        with tifffile.TiffFile(path) as tif:
            if not tif.is_ome:
                fault(f'{path}: not OME-TIFF')
                return None
            return tif.pages[0].description
    return open(path, encoding='utf-8').read()

def structure(text, where, own=None):
    root = ET.fromstring(text)
    uuids = {}
    for pixels in root.iter(NS + 'Pixels'):
        size = {a: int(pixels.get('Size' + a)) for a in 'ZCT'}
        channels = pixels.findall(NS + 'Channel')
        if len(channels) < size['C']:
            fault(f'{where}: {len(channels)} channels for SizeC {size["C"]}')
        for plane in pixels.findall(NS + 'Plane'):
            for a in 'ZCT':
                if not 0 <= int(plane.get('The' + a)) < size[a]:
                    fault(f'{where}: plane index The{a} {plane.get("The" + a)} outside Size{a}')
        for data in pixels.findall(NS + 'TiffData'):
            t = int(data.get('FirstT', 0)) + int(data.get('PlaneCount', 1)) - 1
            if not 0 <= t < size['T']:
                fault(f'{where}: TiffData index {t} outside SizeT')
            uuid = data.find(NS + 'UUID')
            name = uuid.get('FileName')
            if own is not None and name != own:
                fault(f'{where}: FileName {name} is not the file\'s own name {own}')
            if uuids.setdefault(uuid.text, name) != name:
                fault(f'{where}: UUID {uuid.text} used twice')
    return root

def planes(root):
    return [(image.get('Name'), [p.attrib for p in image.iter(NS + 'Plane')],
             [d.find(NS + 'UUID') for d in image.iter(NS + 'TiffData')])
            for image in root.iter(NS + 'Image')]

def run(folder, base, schema):
    pattern = re.compile(re.escape(base) + r'_(dia|epi)_pos(\d+)_t(\d{8}_\d{6})(_\d+)?\.tif$')
    images = sorted((int(m[2]), m[1], m[3], int((m[4] or '_0')[1:]), m[0])
                    for m in map(pattern.match, os.listdir(folder)) if m)
    zlog = {}
    for line in open(os.path.join(folder, base + '_Zdata.txt'), encoding='utf-8'):
        f = line.strip('\r\n').split(' ; ')
        if len(f) == 7:
            zlog[(int(f[1]), int(f[2]), int(f[6]))] = f[3:6]
    own, docs = {}, []
    with tempfile.TemporaryDirectory() as tmp:
        for position, channel, _, _, name in images:
            text = document(os.path.join(folder, name))
            if text is None:
                continue
            docs.append(os.path.join(tmp, name + '.xml'))
            open(docs[-1], 'w', encoding='utf-8').write(text)
            root = structure(text, name, own=name)
            ((image, [plane], [uuid]),) = planes(root)
            if root.get('UUID') in {u for u, _ in own.values()}:
                fault(f'{name}: UUID {root.get("UUID")} used twice')
            own[name] = (root.get('UUID'), plane)
            pairs = {m.get('K'): m.text for m in root.iter(NS + 'M')}
            line = zlog.get((int(pairs['Pass']), position, channel == 'epi'))
            if line is None:
                fault(f'{name}: no Z log line of pass {pairs["Pass"]}')
            for axis, value in zip('XYZ', line or []):
                finite = numpy.isfinite(float(value))
                if (plane.get('Position' + axis) == value) != finite:
                    fault(f'{name}: Position{axis} {plane.get("Position" + axis)} '
                          f'against the Z log\'s {value}')
        datasets = [n for n in os.listdir(folder) if n.startswith(base + '_pos')
                    and n.endswith('.companion.ome')]
        lint = subprocess.run(['xmllint', '--nonet', '--noout', '--schema',
                               os.path.join(schema, 'ome.xsd'), *docs,
                               *(os.path.join(folder, n) for n in datasets)],
                              env={**os.environ,
                                   'XML_CATALOG_FILES': os.path.join(schema, 'catalog.xml')},
                              capture_output=True, text=True)
        if lint.returncode != 0:
            fault('schema: ' + lint.stderr.strip())
    for n in datasets:
        companion = open(os.path.join(folder, n), encoding='utf-8').read()
        position = int(n[len(base) + 4:-len('.companion.ome')])
        named = []
        for image, image_planes, uuids in planes(structure(companion, n)):
            for plane, uuid in zip(image_planes, uuids):
                name = uuid.get('FileName')
                named.append(name)
                if name not in own or own[name][0] != uuid.text:
                    fault(f'{n}: {name} is no image of the run with UUID {uuid.text}')
                elif {k: v for k, v in own[name][1].items() if k != 'TheT'} != \
                        {k: v for k, v in plane.items() if k != 'TheT'}:
                    fault(f'{n}: the plane of {name} differs from the image\'s own')
        on_disk = [i[4] for i in images if i[0] == position]
        if sorted(named) != sorted(on_disk):
            fault(f'{n}: names {len(named)} images, the folder holds {len(on_disk)}')
            continue
        series_of = planes(ET.fromstring(companion))
        first = os.path.join(folder, series_of[0][2][0].get('FileName'))
        with tifffile.TiffFile(first, omexml=companion) as tif:
            if len(tif.series) != len(series_of):
                fault(f'{n}: {len(tif.series)} series read of {len(series_of)}')
            for series, (image, _, uuids) in zip(tif.series, series_of):
                frames = numpy.stack([tifffile.imread(os.path.join(folder, u.get('FileName')))
                                      for u in uuids])
                # (tifffile reads a series of one plane from the file it opened, even when the
                # plane is in another: such a series is read by its page.)
                data = series.asarray() if len(uuids) > 1 else series.pages[0].asarray()
                shape = frames.shape if len(uuids) > 1 else frames.shape[1:]
                if data.shape != shape or not numpy.array_equal(data.reshape(frames.shape),
                                                                frames):
                    fault(f'{n}: {image} reads as {data.shape}, not its files {shape}')
    print(f'{len(images)} images, {len(datasets)} datasets')

if sys.argv[1] == 'run':
    run(*sys.argv[2:5])
elif sys.argv[1] == 'structure':
    structure(document(sys.argv[2]), sys.argv[2], *sys.argv[3:4])
elif sys.argv[1] == 'pixels':
    with tifffile.TiffFile(sys.argv[2]) as tif:
        pixels = tif.asarray()
        if not tif.is_ome:
            fault(f'{sys.argv[2]}: not OME-TIFF')
    frame = numpy.fromfile(sys.argv[3], dtype='<u2').reshape(pixels.shape)
    if not numpy.array_equal(pixels, frame):
        fault(f'{sys.argv[2]}: pixels differ from the frame')
sys.exit(1 if faults else 0)
