function test_records()
% Records of all six types pulled into Octave against zorlent-sim: equal,
% byte for byte, to what the C interface received in the same run, in order,
% without gaps, in the documented shapes; continuous samples with their
% times.
    sim = TestProgram('sim', {'--rate-scale', '20'}, 'serving');  %#ok<NASGU> (runs while it exists)
    objects = {'CSC1', 'SE1', 'ST1', 'TT1', 'Events', 'VT1'};
    types = {'CSC', 'SE', 'ST', 'TT', 'EV', 'VT'};
    c = plenvar.Client('127.0.0.1');
    c.open(objects{:}, 'Seconds', 100);
    pulled = compare_with_c_interface(c, 'direct', objects, types);

    csc = pulled(1).records;
    assert(numel(csc.timestamp) > 200);
    assert(all(diff(double(csc.timestamp)) == 16000), 'continuous records with a gap or out of order');
    assert(all(csc.channel == 0) && all(csc.validSamples == 512) && all(csc.sampleFrequency == 32000));
    for i = 2:numel(pulled)
        stamps = double(pulled(i).records.timestamp);
        assert(numel(stamps) > 5 && all(diff(stamps) > 0), '%s: records out of order', objects{i});
    end
    assert(all(strncmp(pulled(5).records.text, 'zorlent-sim event ', 18)));

    % Shapes: scalars one element per record, arrays a column (or page) each.
    shapes = {
        'CSC1', 'timestamp', 'uint64', [-1 1]
        'CSC1', 'samples', 'int16', [512 -1]
        'SE1', 'samples', 'int16', [32 -1]
        'ST1', 'samples', 'int16', [32 2 -1]
        'TT1', 'samples', 'int16', [32 4 -1]
        'TT1', 'features', 'int32', [8 -1]
        'Events', 'text', 'cell', [-1 1]
        'Events', 'extra', 'int32', [8 -1]
        'VT1', 'points', 'uint32', [400 -1]
        'VT1', 'angle', 'int32', [-1 1]
    };
    for row = shapes'
        [name, field, klass, shape] = row{:};
        recs = pulled(strcmp(objects, name)).records;
        value = recs.(field);
        shape(shape == -1) = numel(recs.timestamp);
        assert(isa(value, klass) && isequal(size(value), shape), '%s.%s is %s %s', name, field, class(value), ...
            mat2str(size(value)));
    end

    [t_us, x] = c.continuous('CSC1', 'Timeout', 10);
    assert(isa(t_us, 'double') && isa(x, 'int16') && iscolumn(x) && numel(t_us) == numel(x));
    assert(numel(x) >= 512 && mod(numel(x), 512) == 0);
    assert(all(diff(t_us) == 1e6 / 32000), 'sample times with a gap');
    c.close();
end
