function pulled = compare_with_c_interface(c, mode, objects, types)
% Pulls OBJECTS (open on client C, their short record TYPES beside them)
% while capture_records receives the same objects through the C interface,
% in the same run (MODE 'direct' or 'router'). Every record the C interface
% received must be among those pulled, byte for byte, in the same order and
% without a gap. Returns what was pulled (see pull_until).
    folder = getenv('PLENVAR_TEST_DIR');
    capture = TestProgram('capture', [{'127.0.0.1', mode, '2', folder}, objects], 'capturing');
    pulled = pull_until(c, objects, types, @() ~capture.running());
    assert(~isempty(strfind(capture.output(), sprintf('%s ', objects{end}))), 'capture_records failed: %s', ...
        capture.output());
    layouts = plenvar.Client.gateway('types');
    for i = 1:numel(objects)
        layout = layouts(strcmp({layouts.shortName}, types{i}));
        file = fopen(fullfile(folder, [objects{i} '.bin']), 'r');
        raw = reshape(fread(file, Inf, '*uint8'), layout.recordSize, []);
        fclose(file);
        recs = pulled(i).records;
        assert(size(raw, 2) > 0, '%s: the C interface received nothing', objects{i});
        first = find(recs.timestamp == typecast(raw(1:8, 1), 'uint64'), 1);
        if strcmp(types{i}, 'EV') || strcmp(types{i}, 'VT')
            first = find(recs.timestamp == typecast(raw(7:14, 1), 'uint64'), 1);
        end
        assert(~isempty(first), '%s: the first record the C interface received was not pulled', objects{i});
        taken = first:first + size(raw, 2) - 1;
        assert(taken(end) <= numel(recs.timestamp), '%s: records the C interface received were not pulled', ...
            objects{i});
        mine = record_bytes(types{i}, select(recs, taken));
        assert(isequal(mine, raw(1:size(mine, 1), :)), '%s: pulled records differ from the C interface''s', ...
            objects{i});
        if strcmp(types{i}, 'EV')
            texts = arrayfun(@(k) text_of(raw(57:184, k)), 1:size(raw, 2), 'UniformOutput', false)';
            assert(isequal(recs.text(taken), texts), '%s: event texts differ', objects{i});
        end
        assert(c.dropped(objects{i}) == 0, '%s: records were dropped', objects{i});
    end
end

function part = select(recs, taken)
    part = recs;
    for name = fieldnames(recs)'
        value = recs.(name{1});
        if size(value, 2) == 1 && ndims(value) == 2
            part.(name{1}) = value(taken, :);
        elseif ndims(value) == 3
            part.(name{1}) = value(:, :, taken);
        else
            part.(name{1}) = value(:, taken);
        end
    end
end

function text = text_of(bytes)
    ends = find(bytes == 0, 1);
    if ~isempty(ends)
        bytes = bytes(1:ends - 1);
    end
    text = char(bytes');
end
