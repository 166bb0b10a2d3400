function test_recorded_session()
% plenvar.Recording on recordings the real plenvar-record made of every
% object of zorlent-sim, checked against their files decoded here: one closed
% in order, and one whose recorder was killed, with a partial last record
% added (the counts then come from the file sizes).
    sim = TestProgram('sim', {'--rate-scale', '20', '--bind', '127.0.0.1'}, 'serving');  %#ok<NASGU>
    folder = fullfile(getenv('PLENVAR_TEST_DIR'), 'session');
    record = TestProgram('record', {'127.0.0.1', '--seconds', '2', '--out', folder}, ' records ');
    record.wait(30);
    assert(~isempty(strfind(record.output(), 'closed in order')), 'plenvar-record: %s', record.output());
    rec = plenvar.Recording(folder);
    assert(rec.Info.complete && strcmp(rec.Info.source.application, 'zorlent-sim'));
    expect_the_files(rec, folder);
    some = rec.records('CSC2', 3, 2);
    whole = rec.records('CSC2');
    assert(isequal(some.timestamp, whole.timestamp(3:4)) && isequal(some.samples, whole.samples(:, 3:4)));

    killed = fullfile(getenv('PLENVAR_TEST_DIR'), 'killed');
    record = TestProgram('record', {'127.0.0.1', '--out', killed}, '00:00:02');
    record.stop('KILL');
    % The kill may have cut a write short in any file; the last object's file
    % ends in a partial record of 100 bytes, so its warning comes last.
    video = fullfile(killed, 'VT1.VTAcqEnt');
    raw = read_all(video);
    write_bytes(video, [raw(1:floor(numel(raw) / 1828) * 1828); uint8(1:100)']);
    lastwarn('');
    rec = plenvar.Recording(killed);
    [message, id] = lastwarn();
    assert(strcmp(id, 'plenvar:partialRecord') && ~isempty(strfind(message, 'VT1.VTAcqEnt')) ...
        && ~isempty(strfind(message, '100 bytes')), 'warning: %s', message);
    assert(~rec.Info.complete);
    expect_the_files(rec, killed);
end

% Every object's records (all their fields, written back to bytes), the
% continuous samples with their times and the events are what the files
% hold, record by record.
function expect_the_files(rec, folder)
    listed = rec.Info.objects;
    objs = rec.objects();
    assert(numel(objs) == 25 && numel(listed) == 25);
    short = struct('SEScAcqEnt', 'SE', 'STScAcqEnt', 'ST', 'TTScAcqEnt', 'TT', 'CscAcqEnt', 'CSC', ...
        'EventAcqEnt', 'EV', 'VTAcqEnt', 'VT');
    for i = 1:numel(objs)
        entry = listed(i);
        assert(strcmp(objs(i).name, entry.name) && strcmp(objs(i).type, entry.type));
        raw = read_all(fullfile(folder, entry.file));
        n = floor(numel(raw) / entry.record_size);
        assert(n > 0 && objs(i).records == n, '%s: %d records, the file holds %d', entry.name, objs(i).records, n);
        assert(~rec.Info.complete || entry.records == n, '%s: the manifest says %d', entry.name, entry.records);
        bytes = reshape(raw(1:n * entry.record_size), entry.record_size, n);
        recs = rec.records(entry.name);
        switch entry.type
            case 'CscAcqEnt'
                expect_continuous(rec, entry, bytes);
            case 'EventAcqEnt'
                assert(isequal(recs.text, texts(bytes(57:184, :))), '%s', entry.name);
                evs = rec.events();
                assert(isequal(evs.timestamp, recs.timestamp) && isequal(evs.text, recs.text));
                bytes = bytes(1:56, :);  % the text is compared above
        end
        assert(isequal(record_bytes(short.(entry.type), recs), bytes), '%s: the records differ', entry.name);
    end
end

function expect_continuous(rec, entry, bytes)
    samples = reshape(column(bytes, 20, 1024, 'int16'), 512, size(bytes, 2));
    frequency = double(column(bytes, 12, 4, 'uint32'));
    frequency(frequency == 0) = entry.sampling_frequency;
    valid = double(min(column(bytes, 16, 4, 'uint32'), 512));
    offsets = (0:511)';
    times = double(column(bytes, 0, 8, 'uint64'))' + offsets * (1e6 ./ frequency');
    keep = offsets < valid';
    [t_us, x] = rec.continuous(entry.name);
    assert(isequal(x, samples(keep)), '%s: samples', entry.name);
    assert(isequal(size(t_us), [nnz(keep) 1]) && max(abs(t_us - times(keep))) < 1e-3, '%s: times', entry.name);
end

% The field of LENGTH bytes at OFFSET of each record (a column of BYTES) as
% values of CLASS, one record after another.
function values = column(bytes, offset, length, klass)
    values = typecast(reshape(bytes(offset + 1:offset + length, :), [], 1), klass);
end

% Event texts: up to the first NUL, Latin-1 (the simulator's are ASCII).
function list = texts(fields)
    list = cell(size(fields, 2), 1);
    for k = 1:size(fields, 2)
        text = fields(:, k)';
        ends = find(text == 0, 1);
        if ~isempty(ends)
            text = text(1:ends - 1);
        end
        list{k} = char(text);
    end
end

function bytes = read_all(path)
    file = fopen(path, 'r');
    assert(file >= 0, 'cannot read %s', path);
    bytes = fread(file, Inf, '*uint8');
    fclose(file);
end

function write_bytes(path, bytes)
    file = fopen(path, 'w');
    fwrite(file, bytes, 'uint8');
    fclose(file);
end
